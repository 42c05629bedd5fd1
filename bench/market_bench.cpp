// The demo market's world: five years of daily candles for the whole universe, and an hour of
// a depth stream at 10 messages a second (the books and their wire text) in constant memory.
#include "market/world/world.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace {

using namespace zv::market;

// Tuesday 2026-03-10, 15:00 UTC.
constexpr TimeMs demo_now = 1773154800000;

long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_FiveYearsOfDailyCandlesForTheUniverse(benchmark::State& state) {
    const World world(20260102);
    const auto first = date::sys_days{date::days{demo_now / 86'400'000}} - date::years{5};
    std::size_t bars = 0;
    for (auto _ : state) {
        bars = 0;
        for (const auto& ins : world.instruments()) {
            const auto candles = world.daily_candles(ins, date::floor<date::days>(first), demo_now);
            bars += candles.size();
            benchmark::DoNotOptimize(candles.data());
        }
    }
    state.counters["instruments"] = static_cast<double>(world.instruments().size());
    state.counters["bars"] = static_cast<double>(bars);
}
BENCHMARK(BM_FiveYearsOfDailyCandlesForTheUniverse)->Unit(benchmark::kMillisecond)->Iterations(3);

// Bitcoin's daily candles since 2012, as the weekly cycle series first makes them (the demo
// market keeps them afterwards and adds each day as it finishes), and the world's start, which
// bends bitcoin's walk through its cycle.
void BM_BitcoinHistorySince2012(benchmark::State& state) {
    const World world(20260102);
    const auto& btc = *world.find("BTCUSDT");
    const date::sys_days first{date::year{2012} / date::January / 2};
    std::size_t bars = 0;
    for (auto _ : state) {
        const auto candles = world.daily_candles(btc, first, demo_now);
        bars = candles.size();
        benchmark::DoNotOptimize(candles.data());
    }
    state.counters["bars"] = static_cast<double>(bars);
}
BENCHMARK(BM_BitcoinHistorySince2012)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WorldStart(benchmark::State& state) {
    for (auto _ : state) {
        const World world(20260102);
        benchmark::DoNotOptimize(&world);
    }
}
BENCHMARK(BM_WorldStart)->Unit(benchmark::kMicrosecond);

// One message: the book of 20 levels a side and its text, as the stream writes it.
std::string depth_message(const World& world, const Instrument& ins, TimeMs t) {
    const OrderBook book = world.order_book(ins, t, 20);
    std::string out = fmt::format(
        R"({{"stream":"btcusdt@depth20@100ms","data":{{"e":"depthUpdate","E":{},"T":{},"s":"{}","U":{},"u":{},"pu":{},"b":[)",
        t, book.time, ins.symbol, book.update_id - 9, book.update_id, book.update_id - 10);
    for (std::size_t i = 0; i < book.bids.size(); ++i)
        out += fmt::format(R"({}["{:.1f}","{:.3f}"])", i ? "," : "", book.bids[i].price, book.bids[i].quantity);
    out += R"(],"a":[)";
    for (std::size_t i = 0; i < book.asks.size(); ++i)
        out += fmt::format(R"({}["{:.1f}","{:.3f}"])", i ? "," : "", book.asks[i].price, book.asks[i].quantity);
    out += "]}}";
    return out;
}

void BM_DepthStreamHourAt10PerSecond(benchmark::State& state) {
    const World world(20260102);
    const auto& btc = *world.find("BTCUSDT");
    constexpr int messages = 36'000;  // an hour at 100 ms
    long growth_kb = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const long before = max_rss_kb();
        bytes = 0;
        for (int i = 0; i < messages; ++i) {
            const std::string m = depth_message(world, btc, demo_now + i * 100);
            bytes += m.size();
            benchmark::DoNotOptimize(m.data());
        }
        growth_kb = max_rss_kb() - before;
    }
    state.counters["messages"] = messages;
    state.counters["MB_sent"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_growth_kB"] = static_cast<double>(growth_kb);
}
BENCHMARK(BM_DepthStreamHourAt10PerSecond)->Unit(benchmark::kMillisecond)->Iterations(2);

// One round of the price channels: a quote for every instrument, a second later each time.
void BM_QuoteRoundForTheUniverse(benchmark::State& state) {
    const World world(20260102);
    TimeMs t = demo_now;
    for (auto _ : state) {
        double sum = 0;
        for (const auto& ins : world.instruments()) sum += world.quote(ins, t).price;
        benchmark::DoNotOptimize(sum);
        t += 1000;
    }
    state.counters["instruments"] = static_cast<double>(world.instruments().size());
}
BENCHMARK(BM_QuoteRoundForTheUniverse)->Unit(benchmark::kMicrosecond);

}  // namespace
