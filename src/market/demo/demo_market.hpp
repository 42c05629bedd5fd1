// The demo market as a service: answers the backend's market functions from the simulated
// world, keeps the server-written market tables fresh, broadcasts the price channels during
// each market's hours, and serves fake vendor endpoints on loopback in the vendors' own wire
// formats (the exchange's REST and combined streams, the coin aggregator, the quote stream),
// so the program's vendor clients run unchanged against it. Everything it answers is marked
// as demo data ("source": "demo").
//
//   market::DemoMarket demo(backend, {.seed = 7});   // registers the functions
//   auto started = backend.start();                  // then
//   auto ok = demo.start();                          // endpoints, tables, channels
#pragma once

#include "base/result.hpp"
#include "market/world/world.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zv::backend {
class Backend;
struct BackendContext;
}  // namespace zv::backend

namespace zv::market {

/// A real quote stream chosen in settings: its address (wss:, or ws: on loopback) and the
/// user's key. An empty address means the demo stream.
struct QuoteStreamSource {
    std::string url;
    std::string key;  ///< never logged
};

struct DemoOptions {
    std::uint64_t seed = 20260102;
    /// Address the fake vendor endpoints listen on; loopback only.
    std::string bind = "127.0.0.1";
    /// The key the demo quote stream accepts, and that get-fmp-config hands out in demo mode.
    /// It opens nothing but the demo stream.
    std::string demo_key = "demo";
    QuoteStreamSource quote_stream;
    /// The demo world's clock (milliseconds since the epoch); empty: the system clock.
    std::function<TimeMs()> now;
    bool start_endpoints = true;
    /// Table refreshes and price channels on the backend's loop.
    bool start_publisher = true;
    std::chrono::milliseconds table_refresh{60'000};
    std::chrono::milliseconds channel_period{1'000};
    /// The hot stocks and sectors channels ("market_metrics:").
    std::chrono::milliseconds metrics_period{60'000};
    /// Days of daily candles written to `historical_prices` at start.
    int history_days = 400;
};

/// Where the fake vendor endpoints listen (empty until started).
struct DemoAddresses {
    std::string exchange_rest;    ///< "http://127.0.0.1:PORT": spot /api/v3 and futures /fapi/v1
    std::string exchange_stream;  ///< "ws://127.0.0.1:PORT": /stream, /public/stream, /market/stream
    std::string aggregator;       ///< "http://127.0.0.1:PORT": /api/v3/coins/<id>
    std::string quote_stream;     ///< "ws://127.0.0.1:PORT"
};

class DemoMarket {
public:
    /// Registers the market functions on the backend (before backend.start()).
    DemoMarket(backend::Backend& backend, DemoOptions options = {});
    ~DemoMarket();
    DemoMarket(const DemoMarket&) = delete;
    DemoMarket& operator=(const DemoMarket&) = delete;

    /// After backend.start(): starts the fake endpoints and the publisher.
    [[nodiscard]] Result<void> start();
    /// Stops both (also done by the destructor); call before the backend stops.
    void stop();

    [[nodiscard]] const World& world() const;
    [[nodiscard]] DemoAddresses addresses() const;
    /// Ends every open connection of the exchange's streams (as a network drop would), for
    /// tests and measurements of reconnecting clients. Also POST /demo/drop-streams on the
    /// exchange's address.
    void drop_exchange_streams();

    /// Writes the market tables as of `now`: quotes and company records of every listed
    /// instrument, and daily candles (the last `history_days`, or only the last two days).
    /// Runs on the backend's loop (the publisher calls it on its timer).
    [[nodiscard]] static Result<void> write_tables(backend::BackendContext& ctx, const World& world, TimeMs now,
                                                   int history_days);
    /// Sends one round of the price channels as of `now` to the markets that are open.
    /// Returns how many messages were queued. On the backend's loop.
    static std::size_t broadcast_prices(backend::BackendContext& ctx, const World& world, TimeMs now);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Checks a real quote stream's address: wss:, or ws: to a loopback host.
[[nodiscard]] Result<void> check_quote_stream_address(std::string_view url);

}  // namespace zv::market
