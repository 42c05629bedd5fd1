// The realtime price listener: follows one of the backend's price broadcast channels
// ("prices:indexes", "prices:commodities", "prices:forex", "prices:stocks"), keeps the
// latest price per symbol and applies queued updates at most every 300 ms, the latest per
// symbol. It connects while the page is visible and the front end awake, retries a failed
// channel with capped back-off (min(2000 x 2^failures, 60000) ms) and gives up after 5
// failures in a row until `reconnect`.
//
//   auto market = BroadcastMarket::create(data, {.channel = "prices:indexes", .symbols = {"SPY", "QQQ"},
//                                                .on_change = [&] { view.refresh("indexes"); }});
//   market->start();
//   for (const auto& [symbol, update] : market->prices()) render(update);
#pragma once

#include "app/backend_client.hpp"
#include "base/clock.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::app {

class ActivityManager;
class DataServices;
class RealtimeChannel;
class RealtimeClient;
class View;

/// One symbol's latest price as the channel reports it.
struct PriceUpdate {
    std::string symbol;  ///< upper case
    double price = 0;
    double change = 0;
    double change_percent = 0;
    double volume = 0;
    double high = 0;
    double low = 0;
    std::string name;
    std::string timestamp;  ///< ISO text
};

struct BroadcastMarketOptions {
    std::string channel;
    std::vector<std::string> symbols;                            ///< symbols to keep; empty keeps all
    std::function<void(const PriceUpdate&)> on_price;            ///< each applied update
    std::function<void(const boost::json::value&)> on_snapshot;  ///< each "full" snapshot
    std::function<void()> on_change;                             ///< prices, connection or error changed
    /// Starts every log line; the stock pages' copy uses "[Broadcast]".
    std::string log_prefix = "[BroadcastMarket]";
    /// Listens to "full" snapshots (the stock pages' copy does not).
    bool snapshots = true;
};

class BroadcastMarket : public std::enable_shared_from_this<BroadcastMarket> {
public:
    static constexpr int max_failures = 5;
    static constexpr base::Millis flush_period{300};

    /// `activity` may be null (always visible and awake). Everything given must outlive it.
    [[nodiscard]] static std::shared_ptr<BroadcastMarket> create(base::Clock& clock, RealtimeClient& realtime,
                                                                 ActivityManager* activity,
                                                                 BroadcastMarketOptions options);
    /// With the front end's realtime client and Activity manager.
    [[nodiscard]] static std::shared_ptr<BroadcastMarket> create(DataServices& data, BroadcastMarketOptions options);
    ~BroadcastMarket();
    BroadcastMarket(const BroadcastMarket&) = delete;
    BroadcastMarket& operator=(const BroadcastMarket&) = delete;

    /// Follows visibility and the dormant flag, and connects when visible and awake.
    void start();
    /// Disconnects for good (the listener goes away).
    void stop();
    /// Starts over: failure count 0, disconnect, connect.
    void reconnect();

    [[nodiscard]] const std::map<std::string, PriceUpdate>& prices() const { return prices_; }
    [[nodiscard]] bool is_connected() const { return connected_; }
    [[nodiscard]] bool is_visible() const;
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    [[nodiscard]] int failures() const { return failures_; }
    /// Symbols with an update waiting for the next flush.
    [[nodiscard]] std::size_t pending_updates() const { return queued_.size(); }
    [[nodiscard]] const std::string& channel_name() const { return options_.channel; }

private:
    BroadcastMarket(base::Clock& clock, RealtimeClient& realtime, ActivityManager* activity,
                    BroadcastMarketOptions options);
    void connect();
    void disconnect();
    void subscribe();
    void on_status(const std::shared_ptr<RealtimeChannel>& channel, int status, const std::string& reason);
    void schedule_retry();
    void queue(PriceUpdate update);
    void flush();
    [[nodiscard]] bool keeps(const std::string& symbol) const;
    [[nodiscard]] bool awake_and_visible() const;
    void changed();

    base::Clock& clock_;
    RealtimeClient& realtime_;
    ActivityManager* activity_;
    BroadcastMarketOptions options_;
    std::set<std::string> keep_;
    std::shared_ptr<RealtimeChannel> channel_;
    bool started_ = false;
    bool connecting_ = false;
    bool connected_ = false;
    int failures_ = 0;
    std::optional<std::string> error_;
    std::map<std::string, PriceUpdate> prices_;
    std::map<std::string, PriceUpdate> queued_;
    std::optional<base::Millis> last_flush_;
    base::Timer retry_timer_;
    base::Timer flush_timer_;
    base::Subscription dormant_;
    base::Subscription visibility_;
};

/// A listener owned by the view: started at once, stopped at teardown.
[[nodiscard]] std::shared_ptr<BroadcastMarket> use_broadcast_market(View& view, BroadcastMarketOptions options);

}  // namespace zv::app
