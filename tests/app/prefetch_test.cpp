#include "app/frame/prefetch.hpp"

#include "app/backend_client.hpp"
#include "app/frame/navigation.hpp"
#include "app/local_store.hpp"
#include "app/ui/window_state.hpp"
#include "backend/backend_fixture.hpp"
#include "backend/service.hpp"
#include "net/event_loop.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

TEST(Prefetch, WarmsTheStaleCandidatesAfterItsWaitsAndRemembersAllThree) {
    zv::testing::BackendFixture backend;
    std::mutex mutex;
    std::vector<json::value> calls;  // bodies of api-financial-data calls, on the backend's thread
    backend.server().functions().add("api-financial-data",
                                     [&](const backend::FunctionCall& c, backend::FunctionRegistry::Reply reply) {
                                         std::lock_guard lock(mutex);
                                         calls.push_back(c.body);
                                         reply(backend::FunctionResponse::json(200, json::object{{"ok", true}}));
                                     });
    backend.start();
    auto call_count = [&] {
        std::lock_guard lock(mutex);
        return calls.size();
    };

    net::EventLoop loop;
    base::VirtualClock clock;  // the prefetch's waits run on this clock; HTTP on the loop
    zv::testing::TempDir dir;
    LocalStore store = LocalStore::open(dir.path() / "local.json");
    Windows windows;
    BackendClient client(loop, clock, store,
                         {.base_url = backend.server().base_url(), .anon_key = backend.server().anon_key()});
    StartupPrefetch prefetch(client, clock, store, windows);

    // AAPL was stored just now, NVDA ten minutes ago, MSFT never.
    const auto now = clock.now();
    backend.server().run_on_loop([&](backend::BackendContext& ctx) {
        auto put = [&](std::string_view symbol, base::WallTime at) {
            ASSERT_TRUE(ctx.db.exec("INSERT OR REPLACE INTO stock_prices (symbol, price, updated_at) VALUES ('" +
                                    std::string(symbol) + "', 1, '" + base::to_iso8601(at) + "')"));
        };
        put("AAPL", now);
        put("NVDA", now - 10min);
    });

    prefetch.run("0123456789abcdef");
    // Step 2: the three rows are read; then the first wait is armed.
    ASSERT_TRUE(loop.run_until([&] { return clock.pending() > 0; }, 10s));
    clock.advance(1999ms);
    EXPECT_EQ(call_count(), 0u);
    clock.advance(1ms);
    // Step 3: one call per stale symbol, in order, 500 ms apart.
    ASSERT_TRUE(loop.run_until([&] { return call_count() == 1 && clock.pending() > 0; }, 10s));
    clock.advance(500ms);
    ASSERT_TRUE(loop.run_until([&] { return call_count() == 2 && clock.pending() > 0; }, 10s));
    clock.advance(500ms);
    EXPECT_EQ(prefetch.running(), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(json::serialize(calls[0]), R"({"symbol":"NVDA","forceRefresh":false})");
    EXPECT_EQ(json::serialize(calls[1]), R"({"symbol":"MSFT","forceRefresh":false})");

    // Step 4: the window remembers all three with the time.
    const auto cache = windows.get_or_create("0123456789abcdef").get(prefetch_cache_key);
    ASSERT_TRUE(cache);
    const std::string t = std::to_string(clock.now_ms());
    EXPECT_EQ(*cache, R"([{"symbol":"AAPL","timestamp":)" + t + R"(},{"symbol":"NVDA","timestamp":)" + t +
                          R"(},{"symbol":"MSFT","timestamp":)" + t + "}]");

    // Nothing stale: nothing is called and nothing is written.
    backend.server().run_on_loop([&](backend::BackendContext& ctx) {
        const std::string at = base::to_iso8601(clock.now());
        for (std::string_view s : {"NVDA", "MSFT"})
            ASSERT_TRUE(ctx.db.exec("INSERT OR REPLACE INTO stock_prices (symbol, price, updated_at) VALUES ('" +
                                    std::string(s) + "', 1, '" + at + "')"));
    });
    prefetch.run("fedcba9876543210");
    ASSERT_TRUE(loop.run_until([&] { return prefetch.running() == 0; }, 10s));
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_EQ(call_count(), 2u);
    EXPECT_FALSE(windows.get_or_create("fedcba9876543210").get(prefetch_cache_key));

    // A window that goes away during its wait (the UI server says so) takes the wait along.
    backend.server().run_on_loop([&](backend::BackendContext& ctx) {
        ASSERT_TRUE(ctx.db.exec("DELETE FROM stock_prices WHERE symbol = 'MSFT'"));
    });
    prefetch.run("aaaaaaaa11111111");
    ASSERT_TRUE(loop.run_until([&] { return clock.pending() > 0; }, 10s));
    prefetch.cancel("aaaaaaaa11111111");
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance(10s);
    EXPECT_EQ(call_count(), 2u);
    EXPECT_EQ(prefetch.running(), 0u);
}
