// The bitcoin cards' other sources: the Fear & Greed figure (fetch-btc-sentiment, refreshed
// on request with "?force=true", then kept current by the "crypto:sentiment" channel, asleep
// while the front end is dormant), the bitcoin headlines (fetch-btc-news) and the largest
// treasuries (table btc_treasuries by rank). Each loads when its card is shown and keeps its
// last figures when a later request fails.
//
//   auto dial = use_btc_sentiment(view, [&] { view.refresh("crypto-sentiment"); });
//   dial->refresh();                              // the card's refresh button
//   auto news = use_btc_news(view, [&] { view.refresh("crypto-news"); });
#pragma once

#include "app/ui/toast.hpp"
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
class RealtimeChannel;
class View;

// --- Fear & Greed ---

struct BtcSentimentState {
    std::optional<int> value;  ///< 0..100
    bool cached = false;       ///< the last answer came from the backend's cache
    bool marked_demo = false;  ///< an answer or broadcast said it is the demo market's
    std::string updated_at;    ///< the answer's `updatedAt`, as sent
    bool loading = true;       ///< the first request is running
    bool refreshing = false;   ///< a refresh the user asked for is running
};

/// The figure of a fetch-btc-sentiment answer (`data.latest.fear_greed_index`), held to 0..100.
[[nodiscard]] std::optional<int> sentiment_value(const boost::json::value& answer);

class BtcSentimentLoader : public std::enable_shared_from_this<BtcSentimentLoader> {
public:
    [[nodiscard]] static std::shared_ptr<BtcSentimentLoader> create(DataServices& data,
                                                                    std::function<void()> on_change);
    ~BtcSentimentLoader();
    /// Fetches and joins the channel, unless dormant; follows the dormant flag from then on.
    void start();
    void stop();
    /// Asks the backend for a fresh figure ("fetch-btc-sentiment?force=true").
    void refresh();

    [[nodiscard]] const BtcSentimentState& state() const { return state_; }
    /// Whether the "crypto:sentiment" channel is held.
    [[nodiscard]] bool subscribed() const { return channel_ != nullptr; }

private:
    BtcSentimentLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void wake();
    void fetch();
    void subscribe();
    void unsubscribe();
    void take(const boost::json::value& answer);
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    BtcSentimentState state_;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription dormant_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
};

// --- Headlines ---

struct BtcNewsItem {
    std::string title;
    std::string summary;
    std::string url;
    std::string published_at;
    std::optional<double> sentiment;
};

struct BtcNewsState {
    std::vector<BtcNewsItem> items;
    bool loading = true;
    bool marked_demo = false;
};

[[nodiscard]] std::vector<BtcNewsItem> news_items_from_json(const boost::json::value& list);

class BtcNewsLoader : public std::enable_shared_from_this<BtcNewsLoader> {
public:
    [[nodiscard]] static std::shared_ptr<BtcNewsLoader> create(DataServices& data, std::function<void()> on_change);
    void start();
    void stop() { ++generation_; }
    [[nodiscard]] const BtcNewsState& state() const { return state_; }

private:
    BtcNewsLoader(DataServices& data, std::function<void()> on_change) : data_(data), on_change_(std::move(on_change)) {}
    DataServices& data_;
    std::function<void()> on_change_;
    BtcNewsState state_;
    std::uint64_t generation_ = 0;
};

// --- Treasuries ---

struct TreasuryRow {
    int rank = 0;
    std::string flag;
    std::string entity_name;
    std::string ticker;
    std::string entity_type;
    std::string activity_30d;
    double total_btc = 0;
    double total_cost = 0;
    double current_value = 0;
    double percent_of_supply = 0;
};

struct TreasuriesState {
    std::vector<TreasuryRow> rows;
    bool loading = true;
    bool marked_demo = false;  ///< a row says it is the demo market's (`source` "demo")
};

[[nodiscard]] std::vector<TreasuryRow> treasury_rows_from_json(const boost::json::value& rows);

class TreasuriesLoader : public std::enable_shared_from_this<TreasuriesLoader> {
public:
    /// `toast` shows the failure ("Failed to load treasury data").
    [[nodiscard]] static std::shared_ptr<TreasuriesLoader> create(DataServices& data, std::function<void()> on_change,
                                                                  std::function<void(const ShortToast&)> toast);
    void start();
    void stop() { ++generation_; }
    [[nodiscard]] const TreasuriesState& state() const { return state_; }

private:
    TreasuriesLoader(DataServices& data, std::function<void()> on_change, std::function<void(const ShortToast&)> toast)
        : data_(data), on_change_(std::move(on_change)), toast_(std::move(toast)) {}
    DataServices& data_;
    std::function<void()> on_change_;
    std::function<void(const ShortToast&)> toast_;
    TreasuriesState state_;
    std::uint64_t generation_ = 0;
};

// --- Owned by a view: started at once, stopped at teardown ---
[[nodiscard]] std::shared_ptr<BtcSentimentLoader> use_btc_sentiment(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<BtcNewsLoader> use_btc_news(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<TreasuriesLoader> use_btc_treasuries(View& view, std::function<void()> on_change);

}  // namespace zv::app
