// Live prices into a page: price updates per second from the backend's realtime server
// through the price channel listener (300 ms batching, latest update per symbol) into a
// rendered panel, side by side with the same messages read off a bare channel.
#include "app/data/broadcast_market.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/html.hpp"
#include "app/ui/view.hpp"
#include "backend/realtime.hpp"
#include "live_app.hpp"
#include "net/event_loop.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <string>

using namespace zv;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

constexpr int messages_per_burst = 200;
constexpr int symbols_per_message = 10;

// The embedded backend on its own thread and the core's clients on a loop the bench drives.
struct LiveChannel {
    net::EventLoop loop;
    base::VirtualClock clock;
    bench::LiveApp app{loop, clock};

    // One burst of compact records ("b"), the last one carrying the marker symbol "END".
    void burst(int round) {
        app.server().run_on_loop([&](backend::BackendContext& ctx) {
            auto rt = backend::find_realtime(ctx);
            for (int m = 0; m < messages_per_burst; ++m) {
                json::array d;
                for (int s = 0; s < symbols_per_message; ++s)
                    d.push_back(json::object{{"s", "SYM" + std::to_string(s)},
                                             {"p", 100.0 + m * 0.01},
                                             {"c", 0.5},
                                             {"cp", 0.1},
                                             {"v", 1000}});
                if (m == messages_per_burst - 1) d.push_back(json::object{{"s", "END"}, {"p", round}});
                rt->broadcast("prices:indexes", "b", json::object{{"d", std::move(d)}, {"t", 1767623400000}});
            }
        });
    }
};

void BM_BareChannelMessages(benchmark::State& state) {
    LiveChannel live;
    int received = 0;
    int end_rounds = 0;
    auto channel = live.app.realtime().channel("prices:indexes");
    channel
        ->on_broadcast("b",
                       [&](const app::BroadcastMessage& m) {
                           ++received;
                           const auto& d = m.payload.at("d").as_array();
                           if (d.size() > symbols_per_message) ++end_rounds;
                       })
        .subscribe();
    if (!live.loop.run_until([&] { return channel->joined(); }, 10s)) return state.SkipWithError("not joined");
    int round = 0;
    for (auto _ : state) {
        live.burst(++round);
        if (!live.loop.run_until([&] { return end_rounds == round; }, 10s)) return state.SkipWithError("burst lost");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(round) * messages_per_burst * symbols_per_message);
}
BENCHMARK(BM_BareChannelMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PriceListenerIntoPanel(benchmark::State& state) {
    LiveChannel live;
    auto view = std::make_shared<app::View>(live.app.ctx(), "bench", "w", app::RouteMatch{.path = "/indexes"});
    std::shared_ptr<app::BroadcastMarket> market;
    view->panel("prices", [&] {
        std::vector<app::Html> rows;
        for (const auto& [symbol, u] : market->prices())
            rows.push_back(app::el("tr", {}, app::el("td", {}, symbol), app::el("td", {}, std::to_string(u.price))));
        return app::el("table", {}, app::join(rows));
    });
    std::size_t renders = 0;
    std::size_t bytes = 0;
    market = app::BroadcastMarket::create(live.clock, live.app.realtime(), nullptr,
                                          {.channel = "prices:indexes", .on_change = [&] {
                                               auto html = view->render_panel("prices");
                                               bytes += html.str().size();
                                               ++renders;
                                           }});
    market->start();
    if (!live.loop.run_until([&] { return market->is_connected(); }, 10s)) return state.SkipWithError("not joined");
    int round = 0;
    for (auto _ : state) {
        live.burst(++round);
        // The whole burst is queued once the marker is (the channel keeps order); then one flush.
        if (!live.loop.run_until([&] { return market->pending_updates() == symbols_per_message + 1; }, 10s))
            return state.SkipWithError("burst lost");
        live.clock.advance(app::BroadcastMarket::flush_period);
        if (market->prices().at("END").price != round) return state.SkipWithError("stale prices");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(round) * messages_per_burst * symbols_per_message);
    state.counters["renders_per_burst"] = benchmark::Counter(static_cast<double>(renders) / std::max(round, 1));
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PriceListenerIntoPanel)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
