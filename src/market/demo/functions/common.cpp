#include "market/demo/functions/common.hpp"

#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zv::market::detail {

void register_market_functions(backend::FunctionRegistry& registry, std::shared_ptr<const Environment> env) {
    register_equities_functions(registry, env);
    register_crypto_functions(registry, env);
    register_crypto_market_functions(registry, env);
    register_macro_functions(registry, env);
    register_disclosure_functions(registry, env);
    register_watchlist_functions(registry, env);
    register_options_functions(registry, env);
    register_index_functions(registry, env);
    register_market_overview_functions(registry, env);
}

std::vector<Candle> Environment::daily_candles(const Instrument& ins, date::sys_days first, TimeMs now) const {
    const date::sys_days today = world.current_day(ins, now);
    if (first >= today) return world.daily_candles(ins, first, now);  // no finished day to keep
    auto key = std::make_pair(std::string(ins.symbol), first);
    std::optional<std::vector<Candle>> kept;
    date::sys_days kept_today{};
    {
        std::lock_guard lock(candles_mutex_);
        if (auto it = finished_candles_.find(key); it != finished_candles_.end() && it->second.today <= today) {
            kept = it->second.candles;
            kept_today = it->second.today;
        }
    }
    if (kept && kept_today < today) {
        // Days have finished since: only they are made, and kept with the others.
        for (const Candle& c : world.daily_candles(ins, kept_today, now))
            if (c.day < today) kept->push_back(c);
        std::lock_guard lock(candles_mutex_);
        finished_candles_.insert_or_assign(key, FinishedCandles{today, *kept});
    }
    if (kept) {
        // The kept days, then the day in progress, made exactly as the whole history makes it.
        for (const Candle& c : world.daily_candles(ins, today, now)) kept->push_back(c);
        return std::move(*kept);
    }
    // The whole history once; its finished days are kept for the rest of the day.
    auto all = world.daily_candles(ins, first, now);
    FinishedCandles finished{today, all};
    while (!finished.candles.empty() && finished.candles.back().day >= today) finished.candles.pop_back();
    std::lock_guard lock(candles_mutex_);
    if (finished_candles_.size() >= max_kept_histories) finished_candles_.clear();
    finished_candles_.insert_or_assign(std::move(key), std::move(finished));
    return all;
}

double round_to(double value, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(value * f) / f;
}

double round_price(double price) {
    const double a = std::abs(price);
    return round_to(price, a >= 1 ? 2 : (a >= 0.01 ? 4 : 6));
}

int decimals_of(double tick) { return std::max(0, static_cast<int>(std::lround(-std::log10(tick)))); }

std::string iso_date(date::sys_days day) { return date::format("%F", day); }

std::string iso_time(TimeMs t) { return base::to_iso8601(base::WallTime(base::Millis(t))); }

const Instrument* resolve_symbol(const World& world, std::string_view raw) { return world.resolve(raw); }

date::sys_days utc_day(TimeMs t) { return date::sys_days{date::days{t / ms_per_day}}; }

Clock clock_of(const Environment& env) {
    const TimeMs now = env.now();
    return {now, utc_day(now), iso_time(now)};
}

std::int64_t integer_field(const json::value& body, std::string_view key, std::int64_t fallback, std::int64_t lo,
                           std::int64_t hi) {
    const auto n = base::json_number(body, key);
    if (!n) return std::clamp(fallback, lo, hi);
    return static_cast<std::int64_t>(std::clamp(*n, static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace zv::market::detail
