// A streamed AI answer's way to the page: from a fake chat-completions server writing a
// delta, through the embedded backend's AI function (the analyst relaying the model's
// stream), the core's streamed-chat client and reader, into the chat panel of a live view.
// Reports per-delta latency (time the fake server wrote it to time the chat panel had it).
// Goal: under 50 ms. The built-in analyst's whole answer is timed beside it.
#include "app/ai/chat_panel.hpp"
#include "app/backend_client.hpp"
#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/local_store.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "backend/backend.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "support/app_services.hpp"
#include "support/fake_chat_server.hpp"

#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace zv;
using namespace std::chrono_literals;
namespace json = boost::json;
using Steady = std::chrono::steady_clock;

namespace {

// Each answer streams this many deltas, "w0 " through "w39 "; the trailing space keeps "w1 " from
// being found inside "w10 " or "w11 ", so every delta can be matched on its own.
constexpr int deltas_per_answer = 40;
// Spacing handed to the fake server's stream along with the pieces, so 40 deltas span about 200 ms
// of writing per answer.
constexpr auto delta_gap = 5ms;

/// The whole chain, each part on its own loop as in the program.
struct Chain {
    // Members are built in declaration order, so this path comes first: the store, the backend
    // options and the destructor all use it. The process id keeps two runs at once in separate
    // directories.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zv-ai-bench-" + std::to_string(::getpid()));
    testing::FakeChatServer model;
    // Its address goes into the AI options below, so it must outlive `ai`.
    market::World world{20260102};
    std::unique_ptr<backend::Backend> server;
    std::unique_ptr<backend::analyst::AiFunctions> ai;
    net::EventLoop loop;
    // Opened in the member initializer, after `dir` is set; `services` below takes a reference to
    // it, so it is declared first.
    app::LocalStore store = app::LocalStore::open(dir / "local.json");
    std::unique_ptr<app::BackendClient> client;
    std::unique_ptr<app::RealtimeClient> realtime;
    std::unique_ptr<app::DataServices> data;
    testing::AppServices services{store};
    std::shared_ptr<app::View> view;
    std::unique_ptr<app::ai::ChatPanel> panel;

    // With `use_model` the AI function is pointed at the fake model server. Without it no model is
    // set, and the second benchmark times the built-in analyst's answer.
    explicit Chain(bool use_model) {
        backend::BackendOptions options;
        options.data_dir = dir / "backend";
        server = std::make_unique<backend::Backend>(std::move(options));
        backend::analyst::AiOptions ai_options{.rate_limit = {.calls = 0}, .world = &world};
        if (use_model) ai_options.model = {.url = model.url(), .model = "bench", .timeout = 10s};
        ai = std::make_unique<backend::analyst::AiFunctions>(*server, std::move(ai_options));
        (void)server->start();
        client = std::make_unique<app::BackendClient>(
            loop, loop.clock(), store,
            app::BackendConfig{.base_url = server->base_url(), .anon_key = server->anon_key()});
        const app::BackendConfig config{.base_url = server->base_url(), .anon_key = server->anon_key()};
        realtime = std::make_unique<app::RealtimeClient>(loop, loop.clock(), config);
        data = std::make_unique<app::DataServices>(loop, loop.clock(), *client, *realtime);
        // The loop is driven until the sign-up callback has stored a result or ten seconds pass;
        // only the result's arrival is awaited, not its value.
        std::optional<Result<app::Session>> signed_in;
        client->sign_up("bench@example.com", "correct horse battery", nullptr,
                        [&](Result<app::Session> s) { signed_in = std::move(s); });
        loop.run_until([&] { return signed_in.has_value(); }, 10s);
        view = std::make_shared<app::View>(services.connect(loop, loop.clock(), *data), "bench-view", "bench-window", app::RouteMatch{.path = "/crypto"});
        // The panel is built on the view and names the backend function and symbol its questions
        // go to.
        panel = std::make_unique<app::ai::ChatPanel>(*view, app::ai::ChatPanelOptions{.name = "chat",
                                                                                      .function = "analyze-btc",
                                                                                      .title = "AI",
                                                                                      .symbol = "BTC",
                                                                                      .greeting = "Hi!",
                                                                                      .placeholder = "Ask"});
    }
    // Parts are released in the order they depend on each other: the panel before its view, the
    // view torn down before it is dropped, the app clients before the AI and the backend stop, and
    // the directory removed last, once nothing writes to it.
    ~Chain() {
        panel.reset();
        view->teardown();
        view.reset();
        data.reset();
        realtime.reset();
        client.reset();
        ai->stop();
        server->stop();
        std::filesystem::remove_all(dir);
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void BM_ModelDeltaToChatPanel(benchmark::State& state) {
    log::init({.to_stderr = false});
    // Built once outside the timed loop, so every iteration reuses the same backend, sign-in and
    // panel.
    Chain chain(true);
    // Collects samples across all iterations, so the counters cover 5 × 40 = 200 deltas when every
    // delta arrives.
    std::vector<double> latencies;
    for (auto _ : state) {
        // Step 1: the fake model will write one delta per piece, noting when.
        std::vector<std::string> deltas;
        for (int i = 0; i < deltas_per_answer; ++i) deltas.push_back("w" + std::to_string(i) + " ");
        std::vector<std::string> pieces;
        for (const auto& d : deltas) {
            // The SSE text of one delta ends with the [DONE] event; cutting at "data: [DONE]"
            // keeps only the delta. [DONE] is then sent once as a 41st piece, so sent[i] lines up
            // with deltas[i] for i < 40.
            const std::string line = testing::FakeChatServer::sse_of({d});  // the delta, then [DONE]
            pieces.push_back(line.substr(0, line.find("data: [DONE]")));
        }
        pieces.push_back("data: [DONE]\n\n");
        std::mutex mutex;
        std::vector<Steady::time_point> sent(pieces.size());
        // The fake server reports the index of each piece it writes; `sent` is written and later
        // read only under the mutex.
        chain.model.set_on_piece([&](std::size_t i) {
            std::lock_guard lock(mutex);
            sent[i] = Steady::now();
        });
        chain.model.push(testing::FakeChatServer::stream(pieces, delta_gap));
        // Step 2: the chat panel notes when each delta has reached it.
        std::vector<Steady::time_point> arrived;
        // On each change, the leading deltas now present in the last assistant line are stamped
        // with the current time, strictly in order: `arrived.size()` is the index of the next
        // expected delta, so several deltas landing in one change share one arrival time.
        auto sub = chain.panel->on_change([&] {
            const auto& lines = chain.panel->lines();
            if (lines.empty() || lines.back().role != app::ai::ChatLine::Role::assistant) return;
            const auto now = Steady::now();
            while (arrived.size() < deltas.size() &&
                   lines.back().content.find(deltas[arrived.size()]) != std::string::npos)
                arrived.push_back(now);
        });
        chain.panel->send("What is the trend?");
        // Drives the app loop until the panel stops streaming, or 30 s pass.
        chain.loop.run_until([&] { return !chain.panel->streaming(); }, 30s);
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < arrived.size(); ++i)
            latencies.push_back(std::chrono::duration<double, std::milli>(arrived[i] - sent[i]).count());
        // Deltas that did arrive are still recorded; the iteration is only flagged.
        if (arrived.size() != deltas.size()) state.SkipWithError("not every delta arrived");
        // Returns the panel to its greeting, so the next iteration's last line is its own answer.
        chain.panel->reset("BTC", "Hi!", "Ask");
    }
    state.counters["deltas"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    // p = 1.0 picks the last sorted sample, the maximum.
    state.counters["max_ms"] = percentile(latencies, 1.0);
}
BENCHMARK(BM_ModelDeltaToChatPanel)->Iterations(5)->Unit(benchmark::kMillisecond);

// The built-in analyst's whole answer, from the send to its last piece in the panel.
void BM_BuiltInAnswerToChatPanel(benchmark::State& state) {
    log::init({.to_stderr = false});
    Chain chain(false);
    for (auto _ : state) {
        chain.panel->send("What is the trend? Where is support?");
        // The whole answer is timed, from the send until streaming ends.
        chain.loop.run_until([&] { return !chain.panel->streaming(); }, 30s);
        chain.panel->reset("BTC", "Hi!", "Ask");
    }
}
BENCHMARK(BM_BuiltInAnswerToChatPanel)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
