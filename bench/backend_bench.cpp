// The embedded backend over loopback, as the core uses it: reading one row and a page of
// rows, inserting rows, the same under several concurrent clients (throughput), and one
// broadcast on a price channel fanned out to 100 WebSocket subscribers.
#include "backend/backend.hpp"
#include "backend/realtime.hpp"
#include "net/event_loop.hpp"
#include "net/websocket.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace zv;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Seeds symbols S0 to S499; BM_SelectOneRow cycles through them, and the page query always has
// more than 100 rows to fill its limit.
constexpr int seeded_rows = 500;

// One backend for the whole run, with a price table of `seeded_rows` rows.
struct SharedBackend {
    // Declared before `server`, so the backend is destroyed before its data directory.
    testing::TempDir dir;
    std::unique_ptr<backend::Backend> server;

    // Throws if the backend does not start or the seed insert does not answer 201. Because it runs
    // inside a function-local static, the exception leaves the first benchmark that calls
    // shared(), and a later call tries the construction again.
    SharedBackend() {
        backend::BackendOptions options;
        options.data_dir = dir.path() / "backend";
        server = std::make_unique<backend::Backend>(std::move(options));
        if (auto r = server->start(); !r) throw std::runtime_error(r.error().message);
        json::array rows;
        // Row i gets price 100 + i and volume 1000·i; for example S7 gets 107 and 7000.
        for (int i = 0; i < seeded_rows; ++i)
            rows.push_back(
                json::object{{"symbol", "S" + std::to_string(i)}, {"price", 100.0 + i}, {"volume", 1000 * i}});
        auto client = this->client();
        // All 500 rows go in one bulk POST made with the service key.
        auto r = client.request("POST", "/rest/v1/stock_prices", service_headers(), json::serialize(rows));
        if (r.status != 201) throw std::runtime_error("seeding failed: " + std::to_string(r.status) + " " + r.body);
    }

    // Each call opens a new client on the server's port, so each benchmark thread gets its own
    // connection.
    testing::HttpClient client() const { return testing::HttpClient(server->port()); }

    // Carries only the public key, without a bearer token.
    std::vector<std::pair<std::string, std::string>> anon_headers() const { return {{"apikey", server->anon_key()}}; }
    std::vector<std::pair<std::string, std::string>> service_headers() const {
        return {{"apikey", server->service_key()},
                {"Authorization", "Bearer " + server->service_key()},
                {"Content-Type", "application/json"},
                {"Prefer", "return=minimal"}};
    }
};

// Built once, on first use; C++ makes that initialization thread-safe, so the 2- and 4-thread runs
// share one backend, which lives until the program exits.
SharedBackend& shared() {
    static SharedBackend backend;
    return backend;
}

void BM_SelectOneRow(benchmark::State& state) {
    auto& b = shared();
    auto client = b.client();
    const auto headers = b.anon_headers();
    int i = 0;
    for (auto _ : state) {
        // `i` is per thread, so every thread asks for the same symbols in the same order, wrapping
        // after S499.
        auto r = client.request("GET", "/rest/v1/stock_prices?select=*&symbol=eq.S" + std::to_string(i++ % seeded_rows),
                                headers);
        if (r.status != 200) state.SkipWithError("select failed");
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is measured because the work happens in the server, not on the benchmark thread.
BENCHMARK(BM_SelectOneRow)->UseRealTime()->Threads(1)->Threads(2)->Threads(4);

void BM_SelectHundredRows(benchmark::State& state) {
    auto& b = shared();
    auto client = b.client();
    const auto headers = b.anon_headers();
    for (auto _ : state) {
        auto r = client.request("GET", "/rest/v1/stock_prices?select=symbol,price,volume&order=price.desc&limit=100",
                                headers);
        if (r.status != 200) state.SkipWithError("select failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SelectHundredRows)->UseRealTime();

void BM_InsertRow(benchmark::State& state) {
    auto& b = shared();
    auto client = b.client();
    const auto headers = b.service_headers();
    // A static atomic is shared by every thread and by both thread counts, so each inserted symbol
    // I<n> is unique for the whole program.
    static std::atomic<long> next{0};
    for (auto _ : state) {
        const auto id = next++;
        auto r =
            client.request("POST", "/rest/v1/stock_prices", headers,
                           json::serialize(json::object{{"symbol", "I" + std::to_string(id)}, {"price", 1.0 * id}}));
        if (r.status != 201) state.SkipWithError("insert failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertRow)->UseRealTime()->Threads(1)->Threads(4);

// One server-side broadcast reaching every one of `subscribers` sockets.
void BM_BroadcastFanOut(benchmark::State& state) {
    const auto subscribers = static_cast<std::size_t>(state.range(0));
    auto& b = shared();
    net::EventLoop loop;
    std::vector<std::unique_ptr<net::WebSocketClient>> sockets;
    // Updated only from socket callbacks on `loop`, which this thread drives itself.
    std::size_t open = 0, joined = 0, received = 0;
    const std::string url = "ws://127.0.0.1:" + std::to_string(b.server->port()) +
                            "/realtime/v1/websocket?apikey=" + b.server->anon_key() + "&vsn=1.0.0";
    for (std::size_t i = 0; i < subscribers; ++i) {
        auto ws = std::make_unique<net::WebSocketClient>(loop);
        ws->connect(url, {.on_open = [&] { ++open; },
                          .on_message =
                              [&](std::string_view m) {
                                  // Join replies and broadcasts are told apart by a substring of
                                  // the message, without parsing it.
                                  if (m.find("\"phx_reply\"") != std::string_view::npos)
                                      ++joined;
                                  else if (m.find("\"broadcast\"") != std::string_view::npos)
                                      ++received;
                              },
                          .on_close = [](std::uint16_t, std::string_view) {}});
        sockets.push_back(std::move(ws));
    }
    if (!loop.run_until([&] { return open == subscribers; }, 10s)) return state.SkipWithError("connect failed");
    for (auto& ws : sockets)
        ws->send(R"({"topic":"realtime:prices:indexes","event":"phx_join","payload":{"config":{}},"ref":"1"})");
    if (!loop.run_until([&] { return joined == subscribers; }, 10s)) return state.SkipWithError("join failed");

    // Built once, outside the timed loop, so only the broadcast and its delivery are measured.
    const json::value payload = json::object{{"prices", json::array{{"SPX", 6000.5}, {"NDX", 21000.25}}}};
    std::size_t expected = 0;
    for (auto _ : state) {
        // Runs on the backend's own loop. If no realtime service is found, nothing is sent and the
        // wait below times out.
        b.server->run_on_loop([&](backend::BackendContext& ctx) {
            if (auto rt = backend::find_realtime(ctx)) rt->broadcast("prices:indexes", "batch_update", payload);
        });
        // A running total, since `received` is never reset: after 3 iterations with 100 sockets it
        // is 300.
        expected += subscribers;
        if (!loop.run_until([&] { return received >= expected; }, 10s)) return state.SkipWithError("broadcast lost");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(expected));
    for (auto& ws : sockets) ws->close();
    // The predicate never becomes true, so the loop runs the full 50 ms, letting the close frames
    // go out before the sockets are destroyed.
    loop.run_until([] { return false; }, 50ms);
}
BENCHMARK(BM_BroadcastFanOut)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
