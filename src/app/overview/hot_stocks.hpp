// The Hot Stocks loader: the day's top gainers and most active stocks from get-hot-stocks-fmp,
// replaced by the server's "hot_stocks_update" broadcasts on "market_metrics:hot_stocks". It
// loads once when the page appears awake; a page that appeared while dormant loads when the
// front end wakes. The channel is held while awake and made anew after every sleep (sleeping
// removes every channel).
//
//   auto hot = use_hot_stocks(view, [&] { view.refresh("hot-stocks"); });
//   for (const HotStock& s : hot->state().gainers) card(s);
#pragma once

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
class RealtimeChannel;
class View;

inline constexpr std::string_view hot_stocks_channel = "market_metrics:hot_stocks";
inline constexpr std::string_view hot_stocks_event = "hot_stocks_update";

struct HotStock {
    std::string symbol;
    std::string name;
    double price = 0;
    double change_percent = 0;
    double volume = 0;
};
/// The list's objects with a symbol; missing figures read 0.
[[nodiscard]] std::vector<HotStock> read_hot_stocks(const boost::json::value& list);

struct HotStocksState {
    std::vector<HotStock> gainers;
    std::vector<HotStock> actives;
    std::string timestamp;  ///< ISO time of the figures
    bool loading = true;
    bool live = false;  ///< not from the server's cache, or a broadcast
    bool demo = false;
    bool loaded = false;  ///< a load or broadcast has arrived
    std::optional<std::string> error;
};

class HotStocksLoader : public std::enable_shared_from_this<HotStocksLoader> {
public:
    [[nodiscard]] static std::shared_ptr<HotStocksLoader> create(DataServices& data, std::function<void()> on_change);
    ~HotStocksLoader();
    HotStocksLoader(const HotStocksLoader&) = delete;
    HotStocksLoader& operator=(const HotStocksLoader&) = delete;

    void start();
    void stop();
    /// The refresh button: loads now.
    void refresh();
    /// Takes a "hot_stocks_update" payload (as the channel does).
    void take_broadcast(const boost::json::value& payload);

    [[nodiscard]] const HotStocksState& state() const { return state_; }
    [[nodiscard]] bool has_channel() const { return channel_ != nullptr; }
    [[nodiscard]] bool in_flight() const { return in_flight_; }

private:
    HotStocksLoader(DataServices& data, std::function<void()> on_change);
    void load();
    void subscribe();
    void unsubscribe();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    HotStocksState state_;
    bool started_ = false;
    bool in_flight_ = false;
    bool first_load_done_ = false;
    std::uint64_t sequence_ = 0;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription dormant_;
};

[[nodiscard]] std::shared_ptr<HotStocksLoader> use_hot_stocks(View& view, std::function<void()> on_change);

}  // namespace zv::app
