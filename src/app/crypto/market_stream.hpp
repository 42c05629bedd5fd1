// The crypto page's market data for its selected pair: the futures ticker, the order book,
// forced liquidations and the heat map's spot list. One combined WebSocket stream per pair
// while a user is signed in and the front end is awake, REST cycles through the request
// deduplicator as the fallback and refresher (every 5 s with the stream, 2 s while a signed-in
// user's stream is down, 60 s signed out), and a reconnect 5 s after the stream drops (one
// timer at a time, cancelled by a pair change, stop() or dormancy). Each kind of change is
// announced at most ten times in any second.
//
//   resolve_endpoints(data, settings.market, [&](Result<ExchangeEndpoints> e) {
//       stream = MarketStream::create(data, *e, {.on_change = [&](MarketChanges c) { ... }});
//       stream->start("BTCUSDT");
//   });
//   stream->set_pair("ETHUSDT");
#pragma once

#include "analytics/crypto/ledger.hpp"
#include "app/crypto/records.hpp"
#include "app/settings.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/listeners.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::net {
class HttpClient;
class WebSocketClient;
}  // namespace zv::net

namespace zv::app {
class DataServices;
}

namespace zv::app::crypto {

/// Where the exchange and the coin aggregator answer: the real services the settings name,
/// or the demo market's endpoints (asked of the backend's `get-exchange-config`).
struct ExchangeEndpoints {
    std::string rest;        ///< "http(s)://host[:port]": spot /api/v3 (and futures when the next is empty)
    std::string futures_rest;  ///< "http(s)://host[:port]": futures /fapi/v1; empty: `rest`
    std::string stream;      ///< "ws(s)://host[:port]": /stream
    std::string aggregator;  ///< "http(s)://host[:port]": /api/v3/coins/<id>
    bool demo = true;        ///< any of them is the demo market's

    friend bool operator==(const ExchangeEndpoints&, const ExchangeEndpoints&) = default;
};

/// Resolves the endpoints: the settings' real ones, the demo market's for the rest. The
/// demo market's are asked of the backend once for the run; later calls are answered at
/// once, inside the call.
void resolve_endpoints(DataServices& data, const MarketSettings& settings,
                       std::function<void(Result<ExchangeEndpoints>)> done);
/// Forgets the demo market's endpoints, so the next resolve asks the backend again (a
/// page whose exchange stopped answering calls this).
void forget_demo_endpoints();

/// Which parts changed since the last announcement.
struct MarketChanges {
    bool ticker = false;
    bool book = false;
    bool liquidations = false;
    bool market = false;
    bool status = false;  ///< connected, loading or error
};

struct MarketStreamOptions {
    std::function<void(const MarketChanges&)> on_change;
};

class MarketStream : public std::enable_shared_from_this<MarketStream> {
public:
    static constexpr base::Millis reconnect_delay{5000};
    static constexpr base::Millis connected_period{5000};
    static constexpr base::Millis disconnected_period{2000};
    static constexpr base::Millis signed_out_period{60'000};
    static constexpr std::size_t max_pushes_per_second = 10;

    [[nodiscard]] static std::shared_ptr<MarketStream> create(DataServices& data, ExchangeEndpoints endpoints,
                                                              MarketStreamOptions options = {});
    ~MarketStream();
    MarketStream(const MarketStream&) = delete;
    MarketStream& operator=(const MarketStream&) = delete;

    /// Starts with `pair` and follows sign-in and the dormant flag.
    void start(std::string pair);
    /// The selected pair changed (upper-cased): the stream, timers and results of the old one go.
    void set_pair(std::string pair);
    /// Stops everything for good (leaving the page).
    void stop();
    /// One REST cycle now (the page's refresher); nothing while dormant or stopped.
    void refresh();

    [[nodiscard]] const std::string& pair() const { return pair_; }
    [[nodiscard]] const std::optional<Ticker>& ticker() const { return ticker_; }
    [[nodiscard]] const std::optional<analytics::crypto::OrderBook>& book() const { return book_; }
    /// The liquidation state; null while there is none.
    [[nodiscard]] const analytics::crypto::LiquidationState* liquidations() const {
        return liquidations_ ? &*liquidations_ : nullptr;
    }
    /// The backend's liquidation history of a BTC pair has not answered yet (nor failed).
    [[nodiscard]] bool liquidations_loading() const { return liquidations_loading_; }
    [[nodiscard]] const std::vector<MarketRow>& market() const { return market_; }
    /// The stream is open (never without a signed-in user).
    [[nodiscard]] bool connected() const { return connected_ && signed_in(); }
    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
    /// The pair has no futures market here: ticker and book come from spot.
    [[nodiscard]] bool spot_only() const { return spot_only_; }
    [[nodiscard]] const ExchangeEndpoints& endpoints() const { return endpoints_; }

    // For tests and measurements.
    [[nodiscard]] std::optional<base::Millis> poll_period() const;
    [[nodiscard]] bool reconnect_pending() const { return reconnect_timer_.active(); }
    [[nodiscard]] int connects() const { return connects_; }
    [[nodiscard]] int cycles() const { return cycles_; }

private:
    MarketStream(DataServices& data, ExchangeEndpoints endpoints, MarketStreamOptions options);
    [[nodiscard]] bool signed_in() const;
    [[nodiscard]] bool dormant() const;
    [[nodiscard]] bool stream_allowed() const;
    void begin_pair();
    void follow(bool cycle_now);
    void schedule_polling(bool cycle_now);
    void rest_cycle();
    void http_get(std::string url, std::function<void(Result<boost::json::value>)> done);
    void get_json(std::string key, std::string url, base::Millis ttl, std::function<void(Result<boost::json::value>)> done);
    void connect();
    void close_socket();
    void on_open(std::uint64_t attempt);
    void on_message(std::uint64_t attempt, std::string_view text);
    void on_close(std::uint64_t attempt, std::uint16_t code, std::string_view reason);
    void set_connected(bool connected);
    void changed(MarketChanges c);
    void flush();
    void refresh_liquidations();

    DataServices& data_;
    base::Clock& clock_;
    ExchangeEndpoints endpoints_;
    MarketStreamOptions options_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<net::WebSocketClient> socket_;
    /// Replies of exchange requests in flight, answered with a failure if this goes first.
    std::map<std::uint64_t, std::function<void(Result<boost::json::value>)>> in_flight_;
    std::uint64_t next_request_ = 0;

    std::string pair_;
    bool started_ = false;
    bool connected_ = false;
    bool loading_ = false;
    bool spot_only_ = false;
    bool dormant_logged_ = false;
    std::optional<std::string> error_;
    std::optional<Ticker> ticker_;
    std::optional<analytics::crypto::OrderBook> book_;
    analytics::crypto::LiquidationLedger ledger_;
    std::optional<analytics::crypto::LiquidationState> liquidations_;
    std::optional<boost::json::value> seeded_answer_;  ///< the backend's liquidation answer last applied
    bool liquidations_loading_ = false;
    std::vector<MarketRow> market_;
    std::uint64_t attempt_ = 0;
    bool socket_active_ = false;
    std::int64_t book_time_ = 0;      ///< the exchange's time of the book shown (0: none from it yet)
    std::int64_t book_received_ = 0;  ///< when the last streamed book arrived
    int connects_ = 0;
    int cycles_ = 0;
    base::Millis period_{0};
    base::Timer poll_timer_;
    base::Timer reconnect_timer_;
    base::Timer push_timer_;
    /// Times of the last ten announcements of each kind of change.
    std::array<std::deque<base::Millis>, 5> last_pushes_;
    base::Millis push_due_{0};
    MarketChanges pending_;
    base::Subscription auth_;
    base::Subscription dormant_sub_;
};

/// The last ticker and book kept per pair, and the last market list, for the run (they
/// outlive the page and fill a pair's first render).
[[nodiscard]] std::optional<Ticker> last_ticker(std::string_view pair);
[[nodiscard]] std::optional<analytics::crypto::OrderBook> last_book(std::string_view pair);

}  // namespace zv::app::crypto
