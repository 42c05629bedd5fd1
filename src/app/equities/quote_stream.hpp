// The vendor quote stream: the market-data vendor's WebSocket of trades and quotes. It asks
// the backend (`get-fmp-config`) for the address and the key, logs in, subscribes to its
// symbols and hands the records over in batches every 100 ms. The key lives in memory only
// and is never logged. The stream runs while it is enabled, a user is signed in, the front
// end is awake and there is a symbol; an unclean close is retried after
// min(1000 x 2^n, 30000) ms, at most 10 times in a row.
//
//   auto stream = VendorQuoteStream::create(data, {.symbols = {"AAPL"},
//                                                  .on_updates = [&](const auto& batch) { apply(batch); }});
//   stream->start();
//   stream->set_symbols({"AAPL", "MSFT"});   // subscribes again with the whole list
#pragma once

#include "app/backend_client.hpp"
#include "app/data/broadcast_market.hpp"
#include "base/clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
class WebSocketClient;
}  // namespace zv::net

namespace zv::app {
class ActivityManager;
class DataServices;
}  // namespace zv::app

namespace zv::app::equities {

/// The vendor's public address, used when the configuration names none.
inline constexpr std::string_view default_quote_stream_url = "wss://websockets.financialmodelingprep.com";

/// Milliseconds since the epoch from a record's `t`: above 1e17 nanoseconds, above 1e13
/// microseconds, below 1e10 seconds, else milliseconds; `now_ms` when absent or unreadable.
/// (Microsecond times of this century lie above 1e15, so that cannot mark nanoseconds.)
[[nodiscard]] std::int64_t vendor_time_ms(const boost::json::value* t, std::int64_t now_ms);

/// One message of the stream, read.
struct VendorMessage {
    std::vector<PriceUpdate> updates;  ///< records of subscribed symbols with a price
    std::optional<std::string> error;  ///< the text of a `type` "error" message
};
/// Reads one message: a record or an array of records (`s`, `lp`/`ap`/`bp`, `ls`/`v`, `t`).
/// Heartbeats and unreadable messages give nothing. Change and change percent are 0.
[[nodiscard]] VendorMessage read_vendor_message(std::string_view text, const std::set<std::string>& subscribed,
                                                std::int64_t now_ms);

struct VendorQuoteStreamOptions {
    std::vector<std::string> symbols;
    /// Each batch of updates (the latest per symbol), at most every 100 ms.
    std::function<void(const std::vector<PriceUpdate>&)> on_updates;
    /// Connection or error changed.
    std::function<void()> on_change;
    bool enabled = true;
};

class VendorQuoteStream : public std::enable_shared_from_this<VendorQuoteStream> {
public:
    static constexpr int max_retries = 10;
    static constexpr base::Millis batch_period{100};
    static constexpr base::Millis subscribe_delay{100};

    /// `activity` may be null (always awake). Everything given must outlive the stream.
    [[nodiscard]] static std::shared_ptr<VendorQuoteStream> create(net::EventLoop& loop, base::Clock& clock,
                                                                   BackendClient& backend, ActivityManager* activity,
                                                                   VendorQuoteStreamOptions options);
    [[nodiscard]] static std::shared_ptr<VendorQuoteStream> create(DataServices& data,
                                                                   VendorQuoteStreamOptions options);
    ~VendorQuoteStream();
    VendorQuoteStream(const VendorQuoteStream&) = delete;
    VendorQuoteStream& operator=(const VendorQuoteStream&) = delete;

    /// Follows sign-in and the dormant flag; connects when everything allows it.
    void start();
    /// Disconnects for good.
    void stop();
    /// Forgets the retry count and the key, disconnects, and connects again after 100 ms.
    void reconnect();
    void set_symbols(std::vector<std::string> symbols);
    void set_enabled(bool enabled);

    [[nodiscard]] bool is_connected() const { return connected_; }
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    [[nodiscard]] int retries() const { return retries_; }
    [[nodiscard]] const std::map<std::string, PriceUpdate>& prices() const { return prices_; }
    /// Symbols with an update waiting for the next batch.
    [[nodiscard]] std::size_t pending_updates() const { return pending_.size(); }

private:
    VendorQuoteStream(net::EventLoop& loop, base::Clock& clock, BackendClient& backend, ActivityManager* activity,
                      VendorQuoteStreamOptions options);
    [[nodiscard]] bool should_run() const;
    void follow();
    void connect();
    void open_socket();
    void disconnect();
    void on_open();
    void on_message(std::string_view text);
    void on_close(std::uint16_t code, std::string_view reason);
    void send_subscribe();
    void flush();
    void changed();

    net::EventLoop& loop_;
    base::Clock& clock_;
    BackendClient& backend_;
    ActivityManager* activity_;
    VendorQuoteStreamOptions options_;
    std::set<std::string> subscribed_;  ///< upper case
    std::unique_ptr<net::WebSocketClient> socket_;
    std::string key_;  ///< the vendor key: memory only
    std::string endpoint_;
    bool started_ = false;
    bool connecting_ = false;
    bool connected_ = false;
    bool opened_ = false;
    int retries_ = 0;
    std::uint64_t attempt_ = 0;
    std::optional<std::string> error_;
    std::map<std::string, PriceUpdate> prices_;
    std::map<std::string, PriceUpdate> pending_;
    base::Timer batch_timer_;
    base::Timer subscribe_timer_;
    base::Timer retry_timer_;
    base::Subscription auth_;
    base::Subscription dormant_;
};

}  // namespace zv::app::equities
