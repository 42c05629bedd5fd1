// The front end's data services over the real embedded backend on loopback: a backend
// client and realtime client whose timers run on a virtual clock, and the loop the test
// drives for the network.
#pragma once

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/local_store.hpp"
#include "app/realtime_client.hpp"
#include "backend/backend_fixture.hpp"
#include "backend/realtime.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::testing {

/// A function that answers `status` with `body` and counts its calls.
struct CountedFunction {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    int count() const { return calls->load(); }
};

/// Which clock the clients and services run on: the test's virtual one (timers fire when the
/// test advances it) or the loop's own (for tests that run the loop on a thread).
enum class ServiceClock { virtual_time, loop_time };

class DataFixture {
public:
    explicit DataFixture(ServiceClock service_clock = ServiceClock::virtual_time) : service_clock_(service_clock) {}

    BackendFixture backend;
    net::EventLoop loop;
    base::VirtualClock clock;
    TempDir dir;
    app::LocalStore store = app::LocalStore::open(dir.path() / "local.json");
    std::unique_ptr<app::BackendClient> client;
    std::unique_ptr<app::RealtimeClient> realtime;
    std::unique_ptr<app::DataServices> data;

    /// Registers a function answering `status` with `body` (JSON), counting calls.
    CountedFunction add_function(const std::string& name, int status, boost::json::value body) {
        CountedFunction f;
        backend.server().functions().add(name, [calls = f.calls, status, body](const backend::FunctionCall&,
                                                                               backend::FunctionRegistry::Reply reply) {
            ++*calls;
            reply(backend::FunctionResponse::json(status, body));
        });
        return f;
    }

    /// `fetch-stock-news` answering `count` headlines "<SYMBOL> headline <i>" (counted).
    CountedFunction serve_stock_news(int count) {
        CountedFunction f;
        backend.server().functions().add(
            "fetch-stock-news",
            [calls = f.calls, count](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
                ++*calls;
                const std::string symbol(c.body.as_object().at("symbol").as_string());
                boost::json::array items;
                for (int i = 0; i < count; ++i)
                    items.push_back(boost::json::object{{"title", symbol + " headline " + std::to_string(i)},
                                                        {"url", "https://example.com/" + std::to_string(i)},
                                                        {"published_at", "2026-03-13T11:00:00Z"},
                                                        {"summary", "s"},
                                                        {"sentiment", 0.4}});
                reply(backend::FunctionResponse::json(200, boost::json::object{{"items", items}}));
            });
        return f;
    }

    /// Starts the backend and makes the clients and the data services.
    void start(app::ActivityOptions activity = {}) {
        backend.start();
        const app::BackendConfig config{.base_url = backend.server().base_url(),
                                        .anon_key = backend.server().anon_key()};
        base::Clock& c = services_clock();
        client = std::make_unique<app::BackendClient>(loop, c, store, config);
        realtime = std::make_unique<app::RealtimeClient>(loop, c, config, [this]() -> std::optional<std::string> {
            if (client->session()) return client->session()->access_token;
            return std::nullopt;
        });
        data = std::make_unique<app::DataServices>(loop, c, *client, *realtime, activity);
    }

    /// The clock the clients and services were made with.
    base::Clock& services_clock() {
        if (service_clock_ == ServiceClock::loop_time) return loop.clock();
        return clock;
    }

    bool wait(const std::function<bool()>& done) { return loop.run_until(done, std::chrono::seconds(10)); }

    /// Signs a new account up (the embedded backend signs it in at once).
    void sign_in(const std::string& email = "ann@example.com") {
        std::optional<Result<app::Session>> r;
        client->sign_up(email, "correct horse battery", nullptr, [&](Result<app::Session> s) { r = std::move(s); });
        ASSERT_TRUE(wait([&] { return r.has_value(); }));
        ASSERT_TRUE(*r) << r->error().message;
    }

    std::size_t server_broadcast(std::string_view channel, std::string_view event, boost::json::value payload) {
        std::size_t n = 0;
        backend.server().run_on_loop(
            [&](backend::BackendContext& ctx) { n = backend::find_realtime(ctx)->broadcast(channel, event, payload); });
        return n;
    }

private:
    ServiceClock service_clock_;
};

}  // namespace zv::testing
