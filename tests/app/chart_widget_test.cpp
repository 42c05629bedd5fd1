/*
 * Tests ChartWidgetProbe, which decides whether the vendor chart widget can be shown by sending
 * HEAD requests to the configured widget page. The fixture serves that page on loopback, counts
 * requests and can be torn down and restarted on the same port. The probe's virtual clock controls
 * when a new check is allowed: recheck_after after a success and the shorter retry_after after a
 * failure.
 */
#include "app/chart_widget.hpp"

#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;

namespace {

// A vendor page on loopback that counts what it is asked; the probe's clock is virtual.
struct Fixture {
    net::EventLoop loop;
    base::VirtualClock clock;
    int asked = 0;
    std::string last_method;
    std::unique_ptr<net::HttpServer> server;
    std::uint16_t port = 0;

    Fixture() { serve(); }

    // On the same port each time, so a restarted vendor is found where it was.
    void serve() {
        // Port 0 on the first call picks a free port. Later calls reuse the stored port, so the
        // probe's address stays valid.
        server = std::make_unique<net::HttpServer>(loop, net::HttpServerOptions{.port = port},
                                                   [this](const net::HttpRequest& r, net::Exchange ex) {
                                                       ++asked;
                                                       last_method = r.method;
                                                       ex.respond(net::HttpResponse::empty(200));
                                                   });
        auto started = server->start();
        ASSERT_TRUE(started) << started.error().message;
        port = *started;
    }

    void pump() {
        // Runs the loop for a fixed 100 ms, giving any request time to arrive.
        loop.run_until([] { return false; }, 100ms);
    }

    ChartSettings settings(bool on) const {
        return {.vendor_widget = on,
                .widget_page = "http://127.0.0.1:" + std::to_string(port) + "/embed-widget/advanced-chart/"};
    }
};

TEST(ChartWidgetProbe, UsableOnlyWhenTurnedOnAndTheVendorAnswers) {
    Fixture f;
    ChartWidgetProbe off(f.loop, f.clock, f.settings(false));
    off.check();
    f.pump();
    EXPECT_EQ(f.asked, 0) << "turned off: the vendor is never asked";
    EXPECT_FALSE(off.usable());

    ChartWidgetProbe on(f.loop, f.clock, f.settings(true));
    int changes = 0;
    auto sub = on.on_change([&] { ++changes; });
    EXPECT_FALSE(on.usable()) << "not before the vendor answered";
    on.check();
    // A second check while one is in flight sends no request, so the count stays at 1.
    on.check();  // one check at a time
    ASSERT_TRUE(f.loop.run_until([&] { return on.usable(); }, 5s));
    EXPECT_EQ(f.asked, 1);
    EXPECT_EQ(f.last_method, "HEAD");
    // The switch to usable fires on_change once.
    EXPECT_EQ(changes, 1);

    // Recent: no new request; ten minutes on, another.
    on.check();
    f.pump();
    EXPECT_EQ(f.asked, 1);
    f.clock.advance(ChartWidgetProbe::recheck_after);
    on.check();
    ASSERT_TRUE(f.loop.run_until([&] { return f.asked == 2; }, 5s));
}

TEST(ChartWidgetProbe, AVendorThatStopsAnsweringFallsBackAndIsRetriedSooner) {
    Fixture f;
    ChartWidgetProbe probe(f.loop, f.clock, f.settings(true));
    int changes = 0;
    auto sub = probe.on_change([&] { ++changes; });
    probe.check();
    ASSERT_TRUE(f.loop.run_until([&] { return probe.usable(); }, 5s));

    f.server.reset();
    // With the server gone and the recheck time passed, the next check fails and the probe turns
    // unusable, the second change.
    f.clock.advance(ChartWidgetProbe::recheck_after);
    probe.check();
    ASSERT_TRUE(f.loop.run_until([&] { return !probe.usable(); }, 10s)) << "offline: our own chart";
    EXPECT_EQ(changes, 2);

    // Back after a minute, not ten.
    const int before = f.asked;
    f.serve();
    // After a failure only retry_after must pass before a new request is sent.
    f.clock.advance(ChartWidgetProbe::retry_after);
    probe.check();
    ASSERT_TRUE(f.loop.run_until([&] { return probe.usable(); }, 5s));
    EXPECT_EQ(f.asked, before + 1);
    EXPECT_EQ(changes, 3);
}

}  // namespace
