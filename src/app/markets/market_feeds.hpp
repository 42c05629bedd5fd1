// The other loaders of the indexes and news pages:
//
// - CrossMarketLoader (`use_cross_market_data`): fetch-cross-market-data once when it appears;
//   a failure keeps the error text and shows the fixed sample record, always flagged as
//   sample so the card can say so. `refresh_with_toast` loads again and tells the user.
// - HighImpactNewsLoader (`use_high_impact_news`): fetch-high-impact-news when it appears and
//   every 5 minutes while awake (no polls while dormant, a load on waking), skipping a tick
//   while a load is on its way and never letting an older answer replace a newer one; a
//   failure keeps the headlines shown.
// - StoredNewsLoader (`use_stored_news`): the newest 50 `stock_news` rows, once.
//
//   auto cross = use_cross_market_data(view, [&] { view.refresh("indexes-cross"); });
//   if (const CrossMarket* c = cross->data()) render(*c, c->sample);
#pragma once

#include "app/ui/toast.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

class DataServices;
class View;

// --- Cross-market ------------------------------------------------------------------------

struct CrossMarketAsset {
    std::string asset;
    std::string direction;  ///< "bullish", "bearish" or other
    double strength = 0;
    bool confirmed = false;
    std::optional<double> change;
};
struct CrossMarketConfirmation {
    std::string pair, status, message;
};
struct CrossMarket {
    std::vector<CrossMarketAsset> markets;
    std::vector<CrossMarketConfirmation> confirmations;
    double overall_confirmation = 0;
    std::vector<std::string> correlation_assets;
    std::vector<std::vector<double>> correlations;
    std::string timestamp;
    bool demo = false;    ///< the answer said it is the demo market's
    bool sample = false;  ///< the fixed sample record shown after a failure
};

/// The record from an answer; nothing when it has no `markets` list.
[[nodiscard]] std::optional<CrossMarket> read_cross_market(const boost::json::value& answer);
/// The fixed sample record shown when the call fails (flagged `sample`), stamped `now_iso`.
[[nodiscard]] CrossMarket sample_cross_market(std::string now_iso);

struct CrossMarketState {
    std::optional<CrossMarket> data;
    bool loading = true;
    std::optional<std::string> error;
};

class CrossMarketLoader : public std::enable_shared_from_this<CrossMarketLoader> {
public:
    [[nodiscard]] static std::shared_ptr<CrossMarketLoader> create(DataServices& data, std::function<void()> on_change,
                                                                   std::function<void(const TitledToast&)> toast = {});
    void start();
    void stop();
    void refresh();
    /// Loads again, then "Cross-Market Data Refreshed" (or says the sample is shown).
    void refresh_with_toast();
    [[nodiscard]] const CrossMarketState& state() const { return state_; }
    [[nodiscard]] const CrossMarket* data() const { return state_.data ? &*state_.data : nullptr; }

private:
    CrossMarketLoader(DataServices& data, std::function<void()> on_change,
                      std::function<void(const TitledToast&)> toast)
        : data_(data), on_change_(std::move(on_change)), toast_(std::move(toast)) {}
    void fetch(std::function<void()> after);

    DataServices& data_;
    std::function<void()> on_change_;
    std::function<void(const TitledToast&)> toast_;
    CrossMarketState state_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
};

// --- Macro headlines ---------------------------------------------------------------------

inline constexpr base::Millis high_impact_news_interval{300'000};

struct MacroHeadline {
    std::string title, summary, url, published_at, category;
    double impact_score = 0;
    std::vector<std::string> matched_keywords;
};

/// The answer's `news` list (empty without one).
[[nodiscard]] std::vector<MacroHeadline> read_macro_headlines(const boost::json::value& answer);

struct HighImpactNewsState {
    std::vector<MacroHeadline> headlines;
    bool loading = true;
    bool loaded = false;                    ///< a load has succeeded
    std::optional<std::int64_t> loaded_ms;  ///< wall time of the last successful load
    bool demo = false;
};

class HighImpactNewsLoader : public std::enable_shared_from_this<HighImpactNewsLoader> {
public:
    [[nodiscard]] static std::shared_ptr<HighImpactNewsLoader> create(DataServices& data,
                                                                      std::function<void()> on_change);
    void start();
    void stop();
    /// The refresh button: a load now (unless one is on its way).
    void refresh();
    [[nodiscard]] const HighImpactNewsState& state() const { return state_; }
    [[nodiscard]] bool polling() const { return polling_; }
    [[nodiscard]] bool in_flight() const { return in_flight_ > 0; }
    [[nodiscard]] int skipped_ticks() const { return skipped_; }

private:
    HighImpactNewsLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void load();
    void follow_dormant();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    HighImpactNewsState state_;
    base::Timer poll_;
    base::Subscription dormant_;
    std::uint64_t sequence_ = 0;
    std::uint64_t applied_ = 0;
    int in_flight_ = 0;
    bool started_ = false;
    bool polling_ = false;
    int skipped_ = 0;
};

// --- Stored news -------------------------------------------------------------------------

inline constexpr std::int64_t stored_news_limit = 50;

struct StoredNewsRow {
    std::string id, title, summary, url, published_at;
    std::optional<double> sentiment;
    std::string source;  ///< the row's symbol, else "Market News"
};
[[nodiscard]] std::vector<StoredNewsRow> read_stored_news(const boost::json::value& rows);

struct StoredNewsState {
    std::vector<StoredNewsRow> rows;
    bool loading = true;
    std::optional<std::string> error;
};

class StoredNewsLoader : public std::enable_shared_from_this<StoredNewsLoader> {
public:
    [[nodiscard]] static std::shared_ptr<StoredNewsLoader> create(DataServices& data, std::function<void()> on_change);
    void start();
    void stop();
    [[nodiscard]] const StoredNewsState& state() const { return state_; }

private:
    StoredNewsLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    DataServices& data_;
    std::function<void()> on_change_;
    StoredNewsState state_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
};

// --- Owned by a view: started at once, stopped at teardown -------------------------------
[[nodiscard]] std::shared_ptr<CrossMarketLoader> use_cross_market_data(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<HighImpactNewsLoader> use_high_impact_news(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<StoredNewsLoader> use_stored_news(View& view, std::function<void()> on_change);

}  // namespace zv::app
