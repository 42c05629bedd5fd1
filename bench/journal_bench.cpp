// The trade journal at 10,000 trades: every figure the journal's panels show (statistics,
// the calendar month, the summary card, the chart series, the psychology and regime readings,
// the review rules, the checklist statistics) computed together, and a 10,000-row journal
// CSV imported end to end (read, checked, sent to manage-trades, saved in one transaction),
// and every fragment of the journal page rendered for 10,000 trades.
#include "analytics/journal/csv.hpp"
#include "analytics/journal/panels.hpp"
#include "backend/backend.hpp"
#include "pages/journal/journal_render.hpp"
#include "wire/journal/trade_wire.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdint>

using namespace zv;
using namespace zv::analytics::journal;
using namespace std::chrono;
namespace json = boost::json;

namespace {

constexpr int trade_count = 10'000;

// A deterministic journal: two years of trades of several tickers, states and regimes.
std::vector<Trade> journal() {
    // `tickers` and `assets` share an index, so BTC is always crypto and SPY always options. Empty
    // entries in the lists below give trades without that field.
    static const char* tickers[] = {"AAPL", "MSFT", "TSLA", "BTC", "SPY", "NVDA"};
    static const char* assets[] = {"stock", "stock", "stock", "crypto", "options", "stock"};
    static const char* states[] = {"calm", "confident", "neutral", "anxious", "fearful", "greedy"};
    static const char* regimes[] = {"risk-on", "risk-off", "neutral", ""};
    static const char* vols[] = {"low", "medium", "high", "extreme", ""};
    static const char* tags[] = {"Breakout", "Pullback", "Reversal", ""};
    static const char* frames[] = {"5m", "1H", "4H", "Daily"};
    // A fixed seed makes every call return the same journal. Each next() call advances a 64-bit
    // linear congruential state and returns its top 31 bits, so adding or moving one call shifts
    // every later value.
    std::uint64_t seed = 42;
    const auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(seed >> 33);
    };
    std::vector<Trade> out;
    // Each trade enters 97 minutes after the one before: 9,999 × 97 minutes is about 674 days.
    const Instant start = sys_days{2024y / January / 1} + hours{14};
    for (int i = 0; i < trade_count; ++i) {
        Trade t;
        t.id = "t" + std::to_string(i);
        const int k = static_cast<int>(next() % 6);
        t.ticker = tickers[k];
        t.asset_type = assets[k];
        t.direction = next() % 3 == 0 ? Direction::short_trade : Direction::long_trade;
        // Entry prices run from 50 to 449, and position sizes from 1 to 200.
        t.entry_price = 50 + next() % 400;
        t.entry_date = start + minutes{i * 97};
        t.position_size = 1 + next() % 200;
        // About one trade in ten stays open. A closed trade exits at 0.9 to 1.0999 times its entry
        // price, 1 to 72 hours later.
        if (next() % 10 != 0) {
            t.exit_price = t.entry_price * (0.9 + (next() % 2000) / 10000.0);
            t.exit_date = t.entry_date + hours{1 + next() % 72};
        }
        // About half of the trades get a plan, with the stop 5% below entry and the first target
        // 10% above it.
        if (next() % 2) t.pre_trade_plan = PreTradePlan{.planned_stop = t.entry_price * 0.95,
                                                        .planned_target1 = t.entry_price * 1.1,
                                                        .probability_estimate = static_cast<int>(next() % 100)};
        if (next() % 4 == 0)
            t.post_trade_review = PostTradeReview{.execution_quality = "B", .followed_plan = "yes"};
        t.emotional_state = states[next() % 6];
        t.market_regime_at_entry = regimes[next() % 4];
        t.volatility_regime = vols[next() % 5];
        t.strategy_tag = tags[next() % 4];
        t.timeframe = frames[next() % 4];
        t.discipline_score = 1 + static_cast<int>(next() % 5);
        // execution_tag is called after apply_results, and it reads the trade's outcome.
        apply_results(t);
        t.execution_tag = execution_tag(t.post_trade_review, t.outcome);
        t.created_at = t.updated_at = t.entry_date;
        out.push_back(std::move(t));
    }
    return out;
}

void BM_JournalFiguresAt10kTrades(benchmark::State& state) {
    const std::vector<Trade> all = journal();
    // Date ranges are measured from the journal's last entry, not the wall clock, so the figures
    // do not change from run to run.
    const Instant now = all.back().entry_date;
    // A fixed zone with a daylight-saving change, as the app's time-zone lookup answers.
    const UtcOffset zone = [](Instant t) {
        const Instant dst_start = sys_days{2025y / March / 9} + hours{7};
        return t >= dst_start ? minutes{-240} : minutes{-300};
    };
    // The store filters once per change of its filters (measured on its own below).
    const auto shown = filter_trades(all, {.range = DateRange::custom}, now);
    for (auto _ : state) {
        const auto stats = trade_statistics(shown);
        // The calendar and the strategy list take the whole journal; the other figures take the
        // filtered trades.
        const auto month = calendar_month(all, 2025y / March, zone, LocalDay{2025y / March / 15});
        const auto summary = summary_card(shown);
        const auto charts = chart_series(shown);
        const auto emotions = emotional_psychology(shown);
        const auto market = market_psychology(shown);
        const auto review = review_insights(shown, stats);
        const auto checklist = checklist_statistics(shown);
        const auto tags = strategies(all);
        // Summing one value from each result keeps the compiler from dropping any of the
        // computations.
        benchmark::DoNotOptimize(stats.total_pnl + month.totals.total_pnl + summary.total_pnl +
                                 charts.equity_curve.size() + emotions.score + market.alignment +
                                 review.insights.size() + checklist.avg_win + tags.size());
    }
    state.counters["trades"] = trade_count;
}
BENCHMARK(BM_JournalFiguresAt10kTrades)->Unit(benchmark::kMillisecond);

void BM_JournalFilterAt10kTrades(benchmark::State& state) {
    const std::vector<Trade> all = journal();
    const Instant now = all.back().entry_date;
    for (auto _ : state) {
        // Passing the kept indices' data pointer keeps the filter's result from being optimized
        // away.
        auto kept = filter_indices(all, {.range = DateRange::month, .asset_type = "stock"}, now);
        benchmark::DoNotOptimize(kept.data());
    }
}
BENCHMARK(BM_JournalFilterAt10kTrades)->Unit(benchmark::kMillisecond);

// The journal page's every fragment rendered for 10,000 trades shown ("Custom" range): the
// header, summary and psychology cards, calendar, the whole trade log, the chart cards and
// the AI column, as the core renders them for the first answer of the page.
void BM_JournalPageRenderAt10kTrades(benchmark::State& state) {
    namespace pj = zv::pages::journal;
    // The model holds pointers to these locals, so they must stay alive through the render loop,
    // which they do in this scope.
    const auto all = journal();
    const auto zone = utc_zone();
    const std::vector<std::string> tags = strategies(all);
    pj::EditorState editor;
    pj::DetailState detail;
    std::map<std::string, std::vector<std::string>> images;
    pj::CoachState coach;
    pj::ChecklistState checklist;
    pj::JournalModel m;
    m.view_id = "bench";
    m.zone = &zone;
    m.trades = &all;
    m.all_trades = &all;
    // Statistics over every trade match the "Custom" range set on the model below.
    m.stats = trade_statistics(all);
    m.strategies = &tags;
    m.filters = {.range = DateRange::custom};
    // Expands one trade, the sixth, so the log also renders an expanded row.
    m.expanded = all[5].id;
    m.now = all.back().entry_date;
    const LocalDay today = local_day(m.now, zone);
    m.month = today.year() / today.month();
    // The log lists all 10,000 trades by index, in journal order.
    for (std::size_t i = 0; i < all.size(); ++i) m.log.push_back(i);
    m.editor = &editor;
    m.detail = &detail;
    m.detail_images = &images;
    m.coach = &coach;
    m.checklist = &checklist;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports the size of one full page.
        bytes = 0;
        for (const auto& html : {pj::render_header(m), pj::render_left(m), pj::render_calendar(m), pj::render_log(m),
                                 pj::render_charts(m), pj::render_right(m), pj::render_editor(m)})
            bytes += html.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JournalPageRenderAt10kTrades)->Unit(benchmark::kMillisecond);

void BM_JournalCsvImport10kRowsEndToEnd(benchmark::State& state) {
    testing::TempDir dir;
    backend::BackendOptions options;
    options.data_dir = dir.path() / "backend";
    backend::Backend server(std::move(options));
    if (auto r = server.start(); !r) return state.SkipWithError(r.error().message.c_str());
    // Exported once from the same journal, outside the loop.
    const std::string file = export_csv(journal());
    int user = 0;
    for (auto _ : state) {
        // A fresh account each time (its sign-up outside the figure), so every row is new.
        state.PauseTiming();
        // The client is made in the paused part and reused for the timed import.
        testing::HttpClient http(server.port());
        const auto signed_up = http.request(
            "POST", "/auth/v1/signup", {{"apikey", server.anon_key()}, {"Content-Type", "application/json"}},
            json::serialize(json::object{{"email", "u" + std::to_string(user++) + "@example.com"},
                                         {"password", "correct-Horse-9-battery"}}));
        // The new account's token authorizes the import below.
        const std::string token(json::parse(signed_up.body).at("access_token").as_string());
        state.ResumeTiming();

        // The timed part: parse the CSV, convert each trade to its wire form with images included,
        // and post a single import request.
        const CsvImport read = import_csv(file);
        json::array rows;
        rows.reserve(read.trades.size());
        for (const auto& t : read.trades) rows.push_back(wire::journal::trade_to_wire(t, wire::journal::WireImages::include));
        const auto r = http.request("POST", "/functions/v1/manage-trades",
                                    {{"apikey", server.anon_key()}, {"Authorization", "Bearer " + token},
                                     {"Content-Type", "application/json"}},
                                    json::serialize(json::object{{"action", "import"}, {"trades", std::move(rows)}}));
        // Success requires a 200 answer and all 10,000 rows reported as imported.
        if (r.status != 200 || json::parse(r.body).at("imported").to_number<int>() != trade_count)
            return state.SkipWithError(("import failed: " + r.body.substr(0, 200)).c_str());
    }
    server.stop();
}
// Three iterations keep the run short, since each one adds a new account's 10,000 trades to the
// backend.
BENCHMARK(BM_JournalCsvImport10kRowsEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
