// The indexes and news pages over the real embedded backend on loopback: the page context
// with one signed-in account, optionally the demo market (frozen in a New York session,
// no publisher: the test sends the broadcasts), and views of "/indexes" or "/news".
//
//   MarketsPageContext f;  f.with_demo();
//   auto view = f.open("/indexes");
//   f.wait_html(*view, "data-testid=\"index-row\"");
#pragma once

#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "market/demo/demo_market.hpp"
#include "market/market_fixture.hpp"
#include "pages/markets/indexes_page.hpp"
#include "pages/markets/news_page.hpp"
#include "support/page_context.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::testing {

/// A function whose calls wait until the test answers them, oldest first.
struct HeldFunction {
    struct Calls {
        std::mutex mutex;
        std::vector<backend::FunctionRegistry::Reply> waiting;
        std::vector<std::string> methods;
    };
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();

    std::size_t pending() const {
        std::lock_guard lock(calls->mutex);
        return calls->waiting.size();
    }
    int count() const {
        std::lock_guard lock(calls->mutex);
        return static_cast<int>(calls->methods.size());
    }
};

struct MarketsPageContext : PageContext {
    std::unique_ptr<market::DemoMarket> demo;
    std::shared_ptr<std::atomic<market::TimeMs>> demo_now =
        std::make_shared<std::atomic<market::TimeMs>>(market_test_time());

    ~MarketsPageContext() {
        if (demo) demo->stop();
    }

    /// The demo market's functions on the backend (before the first open()); with the
    /// publisher, its table writes (two days of candles) and price channels run too.
    void with_demo(bool publisher = false) {
        demo = std::make_unique<market::DemoMarket>(backend.server(),
                                                    market::DemoOptions{.now = [now = demo_now] { return now->load(); },
                                                                        .start_endpoints = false,
                                                                        .start_publisher = publisher,
                                                                        .history_days = 2});
    }

    /// Starts the services and signs an account in (once).
    void sign_in_once() {
        if (signed_in_) return;
        (void)ctx();
        if (demo) {
            auto started = demo->start();
            ASSERT_TRUE(started) << started.error().message;
        }
        data->start(nullptr);
        sign_in();
        signed_in_ = true;
    }

    /// A new view of `path` ("/indexes" or "/news").
    std::shared_ptr<app::View> open(const std::string& path) {
        sign_in_once();
        app::RouteMatch m;
        m.path = m.pattern = path;
        auto view = std::make_shared<app::View>(ctx(), "v" + std::to_string(++views_), "0123456789abcdef", m);
        view->set_page(path == "/news" ? pages::markets::make_news_page(m) : pages::markets::make_indexes_page(m));
        view->page()->start(*view);
        return view;
    }

    std::string html(app::View& v) { return v.page()->render(v).str(); }

    /// Registers `name` (before the first open()) with calls held until answer().
    HeldFunction hold_function(const std::string& name) {
        HeldFunction f;
        backend.server().functions().add(
            name, [calls = f.calls](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
                std::lock_guard lock(calls->mutex);
                calls->methods.push_back(call.method);
                calls->waiting.push_back(std::move(reply));
            });
        return f;
    }

    /// Answers the oldest waiting call of `f`.
    void answer(const HeldFunction& f, const boost::json::value& body, int status = 200) {
        backend::FunctionRegistry::Reply reply;
        {
            std::lock_guard lock(f.calls->mutex);
            ASSERT_FALSE(f.calls->waiting.empty());
            reply = std::move(f.calls->waiting.front());
            f.calls->waiting.erase(f.calls->waiting.begin());
        }
        backend.server().run_on_loop(
            [&](backend::BackendContext&) { reply(backend::FunctionResponse::json(status, body)); });
    }

    /// Runs the loop until the page's HTML contains `needle` (the virtual clock stands still).
    bool wait_html(app::View& v, std::string_view needle) {
        return loop.run_until([&] { return html(v).find(needle) != std::string::npos; }, std::chrono::seconds(10));
    }

    /// Runs the loop for a moment without waiting for anything.
    void settle() {
        (void)loop.run_until([] { return false; }, std::chrono::milliseconds(150));
    }

private:
    bool signed_in_ = false;
    int views_ = 0;
};

}  // namespace zv::testing
