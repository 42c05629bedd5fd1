// The volatility and positioning views on a page over the real backend on loopback: with
// the demo market (the four views agree), with every function failing (the local model,
// marked "Model", and the heatmap saying what failed), and with put/call answers that
// arrive out of order.
#include "pages/options/positioning_views.hpp"

#include "app/context.hpp"
#include "app/data/data_services.hpp"
#include "app/options/volatility_views.hpp"
#include "app/ui/view.hpp"
#include "pages/options/volatility_panels.hpp"
#include "market/demo/demo_market.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <mutex>
#include <thread>

using namespace zv;
using namespace zv::app;
using namespace zv::pages::options;

namespace {

bool contains(const std::string& h, std::string_view n) { return h.find(n) != std::string::npos; }

// A page that is only the four views, shown for one symbol.
class ViewsPage final : public Page {
public:
    explicit ViewsPage(std::string symbol) : symbol_(std::move(symbol)) {}
    void start(View& view) override {
        views_ = std::make_unique<PositioningViews>(view);
    }
    Html render(View& view) override { return views_->render(view); }
    // The tab is shown by a click, after the page's first render.
    void on_action(View&, std::string_view name, const Form& form) override {
        if (name == "show") return views_->show(symbol_);
        (void)views_->on_action(name, form);
    }

private:
    std::string symbol_;
    std::unique_ptr<PositioningViews> views_;
};

struct Fixture : zv::testing::PageContext {
    std::shared_ptr<View> open(const std::string& symbol) {
        if (!started_) {
            (void)ctx();
            data->start(nullptr);
            sign_in();
            started_ = true;
        }
        RouteMatch m;
        m.path = m.pattern = "/options";
        auto view = std::make_shared<View>(ctx(), "v1", "0123456789abcdef", m);
        view->set_page(std::make_unique<ViewsPage>(symbol));
        view->page()->start(*view);
        (void)html(*view);
        view->page()->on_action(*view, "show", {});
        return view;
    }
    std::string html(View& v) { return v.page()->render(v).str(); }
    /// Runs the loop (and the virtual clock, for retries) until `done`.
    bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 60; ++i) {
            if (loop.run_until(done, std::chrono::milliseconds(200))) return true;
            clock.advance(std::chrono::seconds(5));
        }
        return done();
    }
    /// Runs the loop until the page shows every text in `texts`.
    bool shows(View& v, std::initializer_list<std::string_view> texts) {
        return wait([&] {
            const std::string h = html(v);
            for (auto t : texts)
                if (!contains(h, t)) return false;
            return true;
        });
    }

private:
    bool started_ = false;
};

std::string first_match(const std::string& h, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(h, m, std::regex(pattern)) ? m[1].str() : std::string();
}

}  // namespace

// The demo market's answers: every panel filled, one spot price everywhere.
TEST(PositioningViews, DemoMarketFillsEveryPanelWithOneSpot) {
    Fixture f;
    market::DemoMarket demo(f.backend.server(), {.start_endpoints = false, .start_publisher = false});
    auto view = f.open("AAPL");
    ASSERT_TRUE(f.shows(*view, {"data-surface3d", "vol-gex-total", "vol-heat-cell", "vol-pc-latest"})) << f.html(*view);
    const std::string h = f.html(*view);
    EXPECT_FALSE(contains(h, ">Model<"));
    EXPECT_TRUE(contains(h, "Demo data"));
    const std::string surface_spot = first_match(h, R"(Spot: \$(\d+\.\d\d) \| ATM:)");
    const std::string heat_spot = first_match(h, R"(Spot: \$(\d+\.\d\d)</span><span class="muted">\|</span><span>ATM Strike)");
    const std::string gex_spot = first_match(h, R"(Spot:</span><strong>\$(\d+\.\d\d)<)");
    ASSERT_FALSE(surface_spot.empty()) << h;
    EXPECT_EQ(surface_spot, heat_spot);
    EXPECT_EQ(surface_spot, gex_spot);
}

// Every function fails: the surface and the gamma exposure show the local model, marked
// "Model" (SPY: spot 312, total 7.3M long gamma, walls 343 and 265, zero gamma 305.76,
// BUY 2.3M shares), and the heatmap says what failed.
TEST(PositioningViews, LocalModelStandsInForFailedCalls) {
    Fixture f;
    f.add_function("fetch-vol-surface", 503, boost::json::object{{"error", "Options desk closed"}});
    f.add_function("fetch-gamma-exposure", 503, boost::json::object{{"error", "Options desk closed"}});
    f.add_function("fetch-oi-heatmap", 503, boost::json::object{{"error", "Options desk closed"}});
    f.add_function("fetch-pc-ratio-trend", 503, boost::json::object{{"error", "Options desk closed"}});
    auto view = f.open("SPY");
    ASSERT_TRUE(f.settle([&] {
        const std::string h = f.html(*view);
        return contains(h, "vol-gex-total") && contains(h, "data-surface3d") && contains(h, "vol-heat-error") &&
               contains(h, "vol-pc-error");
    })) << f.html(*view);
    const std::string h = f.html(*view);
    struct Case {
        std::string_view what;
        std::string_view text;
    };
    const Case cases[] = {
        {"surface source", R"(data-testid="vol-surface-source">Model<)"},
        {"surface spot", "Spot: $312.00 | ATM: $312.00"},
        {"gex source", R"(data-testid="vol-gex-source">Model<)"},
        {"total", R"(data-testid="vol-gex-total">7.3M<)"},
        {"regime", ">Long Gamma<"},
        {"needle", R"(data-needle="65.7")"},
        {"hedging", "<strong>BUY</strong><span>2.3M</span>"},
        {"call wall", R"(Call Wall</span><span class="up">$343<)"},
        {"zero gamma", "Zero Gamma</span><span class=\"\">$305.76<"},
        {"put wall", R"(Put Wall</span><span class="down">$265<)"},
        {"heatmap failure", "Failed to load heatmap data"},
        {"what failed", "Options desk closed"},
        {"put/call failure", "Failed to load sentiment data"},
        {"retry", ">Retry<"},
    };
    for (const auto& c : cases) EXPECT_TRUE(contains(h, c.text)) << c.what << "\n" << h;
    EXPECT_FALSE(contains(h, "Please sign in to view this data"));
}

// A refused caller is told to sign in; any other failure says what failed.
TEST(PositioningViews, HeatmapFailureSaysWhatFailed) {
    struct Case {
        int status;
        std::string error;
        std::string_view shown;
    };
    const Case cases[] = {{401, "Invalid token", "Please sign in to view this data"},
                          {500, "Options chain unavailable", "Options chain unavailable"}};
    for (const auto& c : cases) {
        Fixture f;
        f.add_function("fetch-oi-heatmap", c.status, boost::json::object{{"error", c.error}});
        auto view = f.open("QQQ");
        ASSERT_TRUE(f.settle([&] { return contains(f.html(*view), "vol-heat-error"); })) << c.status;
        const std::string h = f.html(*view);
        EXPECT_TRUE(contains(h, "Failed to load heatmap data")) << c.status;
        EXPECT_TRUE(contains(h, c.shown)) << c.status << "\n" << h;
    }
}

// The equity answer is asked first and the ticker answer second; the older one, whenever
// it lands, never shows.
TEST(PositioningViews, OlderPutCallAnswerNeverReplacesANewerOne) {
    Fixture f;
    std::atomic<int> calls = 0;
    f.backend.server().functions().add(
        "fetch-pc-ratio-trend", [&](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
            ++calls;
            const bool equity = call.body.as_object().at("mode").as_string() == "equity";
            const std::string symbol(call.body.as_object().at("symbol").as_string());
            reply(backend::FunctionResponse::json(
                200, boost::json::object{{"chartData", boost::json::array{}},
                                         {"buySignals", boost::json::array{}},
                                         {"divergences", boost::json::array{}},
                                         {"currentSentiment", equity ? "Fear" : "Greed"},
                                         {"latestPCRatio", equity ? 1.111 : 0.555},
                                         {"symbol", symbol}}));
        });
    (void)f.ctx();
    f.data->start(nullptr);
    f.sign_in();
    std::vector<std::string> seen;
    std::unique_ptr<app::options::PutCallTrendLoader> loader;
    loader = std::make_unique<app::options::PutCallTrendLoader>(f.ctx().data.backend(), [&] {
        if (const auto& d = loader->data()) seen.push_back(d->sentiment);
    });
    loader->fetch("AAPL", app::options::PutCallMode::equity);
    loader->fetch("AAPL", app::options::PutCallMode::ticker);
    ASSERT_TRUE(f.wait([&] { return calls == 2 && !loader->loading(); }));
    ASSERT_TRUE(loader->data());
    EXPECT_EQ(loader->data()->sentiment, "Greed");
    EXPECT_EQ(loader->data()->latest_ratio, 0.555);
    for (const auto& s : seen) EXPECT_EQ(s, "Greed");
}

// The switch sends SPY in equity mode and the active symbol in ticker mode, and fetches again.
TEST(PositioningViews, EquityTickerSwitchChangesTheRequestedSymbol) {
    Fixture f;
    std::mutex mutex;
    std::vector<std::string> asked;
    f.backend.server().functions().add(
        "fetch-pc-ratio-trend", [&](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
            {
                std::lock_guard lock(mutex);
                asked.push_back(std::string(call.body.as_object().at("symbol").as_string()) + "/" +
                                std::string(call.body.as_object().at("mode").as_string()) + "/" +
                                std::to_string(call.body.as_object().at("days").as_int64()));
            }
            reply(backend::FunctionResponse::json(200, boost::json::object{{"currentSentiment", "Neutral"}}));
        });
    auto view = f.open("NVDA");
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return asked.size();
    };
    ASSERT_TRUE(f.wait([&] { return count() == 1 && contains(f.html(*view), "Equity P/C"); }));
    view->page()->on_action(*view, volatility_actions::pc_mode, {});
    ASSERT_TRUE(f.wait([&] { return count() == 2 && contains(f.html(*view), "NVDA P/C"); }));
    view->page()->on_action(*view, volatility_actions::pc_mode, {});
    ASSERT_TRUE(f.wait([&] { return count() == 3; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"SPY/equity/90", "NVDA/ticker/90", "SPY/equity/90"}));
}
