// Baselines for the UI runtime: the cost of rendering one panel and framing it for its event
// stream, a panel pushed through a real view and event stream on loopback, and how many
// requests per second the UI server answers on one keep-alive connection.
#include "app/ui/not_found_page.hpp"
#include "app/ui/router.hpp"
#include "app/ui/ui_server.hpp"
#include "app/ui/view.hpp"
#include "live_app.hpp"
#include "net/event_loop.hpp"
#include "net/write_queue.hpp"
#include "pages/overview/runtime_page.hpp"
#include "support/http_client.hpp"

#include <benchmark/benchmark.h>

#include <future>
#include <regex>
#include <thread>

using namespace zv;
using namespace std::chrono_literals;

namespace {

pages::overview::ClockModel full_model() {
    pages::overview::ClockModel m;
    m.now_ms = 1767623400000;
    m.ticks = 500;
    for (std::size_t i = 0; i < m.max_points; ++i) m.series.push_back(100.0 + static_cast<double>(i % 7) * 0.37);
    return m;
}

void BM_RenderPanel(benchmark::State& state) {
    const auto m = full_model();
    for (auto _ : state) {
        auto html = pages::overview::render_clock_panel(m);
        benchmark::DoNotOptimize(html);
    }
}
BENCHMARK(BM_RenderPanel);

void BM_RenderAndQueuePanel(benchmark::State& state) {
    const auto m = full_model();
    net::WriteQueue q;
    for (auto _ : state) {
        std::string data = pages::overview::render_clock_panel(m).release();
        q.push("panel-runtime-clock", "event: panel-runtime-clock\ndata: " + data + "\n\n");
        auto frame = q.pop();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_RenderAndQueuePanel);

// A real program on loopback: the UI server on its own loop thread.
struct LiveServer {
    net::EventLoop loop;
    bench::LiveApp app{loop, loop.clock()};
    app::Router router;
    std::unique_ptr<app::UiServer> ui;
    std::thread thread;
    std::uint16_t port = 0;

    LiveServer() {
        router.add("/", pages::overview::make_runtime_page);
        router.set_not_found(app::make_not_found_page);
        ui = std::make_unique<app::UiServer>(loop, app.ctx(), router, app::UiServerOptions{});
        port = *ui->start();
        thread = std::thread([this] { loop.run(); });
    }
    ~LiveServer() {
        std::promise<void> done;
        loop.post([&] {
            ui->stop();
            done.set_value();
        });
        done.get_future().wait();
        loop.stop();
        thread.join();
    }
    template <class F>
    auto on_loop(F f) {
        std::promise<decltype(f())> p;
        loop.post([&] { p.set_value(f()); });
        return p.get_future().get();
    }
};

void BM_UiServerRequests(benchmark::State& state) {
    LiveServer server;
    testing::HttpClient client(server.port);
    for (auto _ : state) {
        auto r = client.get("/robots.txt");
        if (r.status != 200) state.SkipWithError("bad status");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UiServerRequests)->UseRealTime();

void BM_PushPanelOverStream(benchmark::State& state) {
    LiveServer server;
    testing::HttpClient page(server.port);
    auto doc = page.get("/");
    std::smatch m;
    if (!std::regex_search(doc.body, m, std::regex("data-view=\"([0-9a-f]+)\""))) {
        state.SkipWithError("no view id");
        return;
    }
    const std::string view_id = m[1];
    testing::HttpClient events(server.port);
    events.open_stream("/_view/" + view_id + "/events");
    auto view = server.on_loop([&] { return server.ui->find_view(view_id); });
    // The home page's clock panel as a bench panel whose figures change on every push (the
    // view sends nothing for a refresh that renders what the page shows).
    const auto model = full_model();
    int pushes = 0;
    server.on_loop([&] {
        view->panel("bench-clock", [&] {
            auto m = model;
            m.ticks = pushes;
            return pages::overview::render_clock_panel(m);
        });
        return 0;
    });
    for (auto _ : state) {
        server.loop.post([&] {
            ++pushes;
            view->refresh("bench-clock");
        });
        // Read until our refresh (timer ticks may interleave; both count as pushes).
        auto e = events.next_event(2000ms);
        if (!e) state.SkipWithError("no event");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPanelOverStream)->UseRealTime();

}  // namespace
