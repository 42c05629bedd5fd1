// The indexes page's index data loader: get-index-data called by address (GET with the
// user's token), the first time with the loading state and then silently every 5 seconds
// while the page is visible and the front end awake, with the "prices:indexes" price
// listener patching the board in between. A poll is skipped while one is on its way, an
// answer older than the board shown is dropped, and a failure keeps the last board beside
// its error text.
//
//   auto board = use_index_data(view, [&] { view.refresh("indexes-left"); });
//   if (const IndexData* d = board->data()) render(d->indices);
//   board->refresh();   // the refresh button
#pragma once

#include "analytics/markets/index_figures.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"
#include "base/result.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

class BroadcastMarket;
class DataServices;
class View;
struct PriceUpdate;

/// The poll period of the index board.
inline constexpr base::Millis index_poll_interval{5'000};
inline constexpr std::string_view index_channel = "prices:indexes";

struct IndexData {
    std::vector<analytics::markets::IndexQuote> indices;
    std::vector<analytics::markets::IndexQuote> top_movers;
    std::vector<analytics::markets::IndexQuote> laggards;
    std::optional<double> vix_price;
    std::optional<double> vix_change_percent;
    std::optional<double> advancers, decliners, unchanged;
    std::string updated_at;  ///< ISO text
    bool demo = false;       ///< the answer said it is the demo market's
};

/// The board from an answer's `data` (or a snapshot); nothing when it has no `indices` list.
[[nodiscard]] std::optional<IndexData> read_index_data(const boost::json::value& data, bool demo);

/// A live price applied to the board: the matching index patched (symbols compared without
/// "^" and case), the list ranked again, the VIX taken from the list when it has one, and
/// `updated_at` set to `now_iso`. False (board unchanged) when no index matches.
[[nodiscard]] bool apply_price(IndexData& board, const analytics::markets::PriceTick& tick, std::int64_t now_s,
                               const std::string& now_iso);

struct IndexDataState {
    std::optional<IndexData> data;
    bool loading = false;                    ///< the first load or a refresh is on its way
    std::optional<std::string> error;        ///< the last failure's text
    std::optional<std::int64_t> updated_ms;  ///< wall time of the last update
};

class IndexDataLoader : public std::enable_shared_from_this<IndexDataLoader> {
public:
    [[nodiscard]] static std::shared_ptr<IndexDataLoader> create(DataServices& data, std::function<void()> on_change);
    ~IndexDataLoader();
    IndexDataLoader(const IndexDataLoader&) = delete;
    IndexDataLoader& operator=(const IndexDataLoader&) = delete;

    /// The first load, the poll timer and the price listener.
    void start();
    void stop();
    /// The refresh button: the loading state and a load now.
    void refresh();

    [[nodiscard]] const IndexDataState& state() const { return state_; }
    [[nodiscard]] const IndexData* data() const { return state_.data ? &*state_.data : nullptr; }
    /// The price channel is connected.
    [[nodiscard]] bool connected() const;
    /// Whether the poll timer runs (visible and awake), and whether a load is on its way.
    [[nodiscard]] bool polling() const { return polling_; }
    [[nodiscard]] bool in_flight() const { return in_flight_ > 0; }
    /// Polls made by the timer, and ticks skipped because a load was on its way (for tests).
    [[nodiscard]] int polls() const { return polls_; }
    [[nodiscard]] int skipped_ticks() const { return skipped_; }

private:
    IndexDataLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void load(bool show_loading);
    void take(std::uint64_t seq, Result<boost::json::value> answer);
    void on_price(const PriceUpdate& update);
    void on_snapshot(const boost::json::value& snapshot);
    void follow_activity();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    IndexDataState state_;
    std::shared_ptr<BroadcastMarket> prices_;
    base::Timer poll_;
    base::Subscription dormant_;
    base::Subscription visibility_;
    std::uint64_t sequence_ = 0;
    int in_flight_ = 0;
    bool started_ = false;
    bool polling_ = false;
    int polls_ = 0;
    int skipped_ = 0;
};

/// Owned by the view: started at once, stopped at teardown.
[[nodiscard]] std::shared_ptr<IndexDataLoader> use_index_data(View& view, std::function<void()> on_change);

}  // namespace zv::app
