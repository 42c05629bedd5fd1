// The indicator panels and the probability engine over 90, 365 and 5,000 candles: a full
// computation (build the kept state, then every panel and the engine), a live-price tick on
// a kept state, the same tick when the dynamic EMA of a new length must first be run, and one
// pass reading every candle field (the memory floor). bench/run_analytics_bench.sh runs this
// next to the JavaScript version and prints the comparison.
//
//   analytics_bench                 Google Benchmark cases
//   analytics_bench --readings      the readings of one case as JSON, to check both sides agree
#include "analytics/panels/panels.hpp"
#include "analytics/probability/probability.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zv::analytics;
using namespace std::chrono;

// The same formula as bench/js/series.js.
std::vector<Candle> bench_candles(std::size_t n) {
    std::vector<Candle> out;
    out.reserve(n);
    const sys_days start = sys_days{year{2000} / 1 / 1};
    double prev_close = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(k);
        const double jitter = k % 17 == 0 ? 0 : static_cast<double>((k * 7919) % 101) / 101 - 0.5;
        const double close = 100 * (1 + 0.15 * std::sin(i / 23) + 0.05 * std::sin(i / 5.3)) + 0.01 * i + jitter;
        const double open = k == 0 ? close : prev_close;
        out.push_back({start + days{static_cast<int>(k)}, open,
                       std::max(open, close) + 0.5 + static_cast<double>((k * 31) % 7) / 10,
                       std::min(open, close) - 0.5 - static_cast<double>((k * 17) % 5) / 10, close,
                       1e6 + static_cast<double>((k * 7919) % 1000) * 1000});
        prev_close = close;
    }
    return out;
}

double tick_price(double last_close, std::int64_t k) {
    return last_close * (1 + 0.005 * std::sin(static_cast<double>(k) * 0.7));
}

const sys_seconds bench_now = sys_days{year{2026} / 1 / 5} + hours{12};
const Viewer viewer{.signed_in = true, .quote_live = true};

// Everything the four panels and the engine show for one price.
struct Shown {
    Panels panels;
    TradeProbability engine;
};

Shown show(PanelState& state, double price) {
    const LiveInputs in{.price = price, .viewer = viewer, .symbol = "MSFT"};
    return {compute_panels(state, in, bench_now), trade_probability(state, in)};
}

void BM_FullRecompute(benchmark::State& st) {
    const auto candles = bench_candles(static_cast<std::size_t>(st.range(0)));
    const double last = candles.back().close_price;
    std::int64_t k = 0;
    for (auto _ : st) {
        PanelState state = PanelState::build(candles);
        Shown shown = show(state, tick_price(last, k++));
        benchmark::DoNotOptimize(shown);
    }
}

void BM_LiveTick(benchmark::State& st) {
    const auto candles = bench_candles(static_cast<std::size_t>(st.range(0)));
    const double last = candles.back().close_price;
    PanelState state = PanelState::build(candles);
    std::int64_t k = 0;
    for (auto _ : st) {
        Shown shown = show(state, tick_price(last, k++));
        benchmark::DoNotOptimize(shown);
    }
}

// The dearest tick: the price asks for a dynamic EMA length whose chart the state has not
// drawn yet (its values are kept for every length; the chart of the last bars is drawn once).
void BM_LiveTickNewLength(benchmark::State& st) {
    const auto candles = bench_candles(static_cast<std::size_t>(st.range(0)));
    const double last = candles.back().close_price;
    PanelState state = PanelState::build(candles);
    std::int64_t k = 0;
    for (auto _ : st) {
        st.PauseTiming();
        state.data().dynamic.fill(std::nullopt);
        st.ResumeTiming();
        Shown shown = show(state, tick_price(last, k++));
        benchmark::DoNotOptimize(shown);
    }
}

void BM_MemoryFloor(benchmark::State& st) {
    const auto candles = bench_candles(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        double sum = 0;
        for (const Candle& c : candles)
            sum += c.open_price + c.high_price + c.low_price + c.close_price + c.volume +
                   static_cast<double>(c.date.time_since_epoch().count());
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_FullRecompute)->Arg(90)->Arg(365)->Arg(5000);
BENCHMARK(BM_LiveTick)->Arg(90)->Arg(365)->Arg(5000);
BENCHMARK(BM_LiveTickNewLength)->Arg(90)->Arg(365)->Arg(5000);
BENCHMARK(BM_MemoryFloor)->Arg(90)->Arg(365)->Arg(5000);

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* signal_name(YSignal s) {
    switch (s) {
        case YSignal::strong_buy:
            return "strong_buy";
        case YSignal::buy:
            return "buy";
        case YSignal::neutral:
            return "neutral";
        case YSignal::sell:
            return "sell";
        case YSignal::strong_sell:
            return "strong_sell";
    }
    return "";
}

const char* regime_name(Regime r) { return r == Regime::bull ? "bull" : r == Regime::bear ? "bear" : "neutral"; }

int print_readings() {
    const auto candles = bench_candles(365);
    PanelState state = PanelState::build(candles);
    const Shown s = show(state, tick_price(candles.back().close_price, 1));
    const YReading& y = *s.panels.y.reading;
    const RegimeReading& z = *s.panels.z.reading;
    std::printf(
        "{\"y_rsi\":%.17g,\"y_wt1\":%.17g,\"y_mfi\":%.17g,\"y_signal\":\"%s\",\"x_upper\":%.17g,\"x_position\":%.17g,"
        "\"z_dyn_len\":%d,\"z_current_ema\":%.17g,\"z_regime\":\"%s\",\"y_chart_last_wt1\":%.17g,"
        "\"z_chart_points\":%zu,\"engine_bullish\":%d,\"engine_bearish\":%d,\"engine_summary\":%s}\n",
        y.rsi, y.wave_trend.wt1, y.mfi, signal_name(y.signal), s.panels.x.reading.upper_band,
        s.panels.x.reading.band_position, z.dyn_len, z.current_ema, regime_name(z.regime), s.panels.y.chart.back().wt1,
        z.chart_data.size(), s.engine.bullish, s.engine.bearish, json_string(s.engine.summary).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--readings") == 0) return print_readings();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
