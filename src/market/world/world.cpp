#include "market/world/world.hpp"

#include "market/calendar/trading_calendar.hpp"
#include "market/world/detail/universe.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace zv::market {

namespace {

constexpr std::int64_t ms_per_minute = 60'000;
constexpr std::int64_t ms_per_day = 86'400'000;
// Prices are anchored on this day: each instrument closes at its reference price then, and
// the paths run forwards and backwards from it.
constexpr date::sys_days anchor_day{date::year{2026} / date::January / 2};
// The market's volatility regime holds for blocks of this many days, blended at the edges.
constexpr int regime_block_days = 21;
// Chance of a jump on any trading day, and its size in daily standard deviations.
constexpr double jump_chance = 0.006;
constexpr double jump_size = 4.0;
constexpr double extended_hours_amplitude = 0.08;  // of a day's standard deviation

// FNV-1a, for naming random streams.
constexpr std::uint64_t name_hash(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A stateless hash for random access by key: splitmix64's output step, as base::SeededRandom
// uses it, inlined because the minute paths call it hundreds of millions of times.
inline std::uint64_t mix(std::uint64_t x) {
    std::uint64_t z = x + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t key(std::uint64_t seed, std::uint64_t tag, std::int64_t a, std::int64_t b) {
    return mix(mix(mix(seed ^ tag) + static_cast<std::uint64_t>(a)) + static_cast<std::uint64_t>(b));
}

double to_uniform(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// An approximately standard normal number from 64 bits: the sum of four 16-bit uniforms
// (Irwin-Hall), centred and scaled to unit variance. Cheap, and bounded at about ±3.46; the
// jumps supply the tails.
double to_normal(std::uint64_t bits) {
    const auto sum =
        static_cast<double>((bits & 0xffff) + ((bits >> 16) & 0xffff) + ((bits >> 32) & 0xffff) + (bits >> 48));
    constexpr double scale = 1.7320508075688772 / 65536.0;  // sqrt(3) per unit of a 16-bit part
    return sum * scale - 2.0 * 1.7320508075688772;
}

std::int64_t day_number(date::sys_days d) { return d.time_since_epoch().count(); }
date::sys_days to_day(std::int64_t n) { return date::sys_days{date::days{n}}; }
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
Seconds to_seconds(TimeMs t) { return Seconds{std::chrono::seconds{floor_div(t, 1000)}}; }
TimeMs to_ms(Seconds s) { return s.time_since_epoch().count() * 1000; }

double bars_per_year(TradingCalendar c) {
    switch (c) {
        case TradingCalendar::us_equity:
            return 252;
        case TradingCalendar::every_day:
            return 365;
        case TradingCalendar::weekdays:
            return 260;
    }
    return 252;
}

// Annual volatility of the common factor an instrument's "sector" names.
double sector_volatility(std::string_view sector) {
    if (sector.empty()) return 0;
    if (sector == "Crypto") return 0.55;
    if (sector == "US Dollar") return 0.06;
    if (sector == "Precious Metals" || sector == "Energy Commodities" || sector == "Industrial Metals" ||
        sector == "Agriculture")
        return 0.15;
    return detail::sector_factor_volatility;
}

double annual_volatility(const Instrument& ins) {
    const double m = ins.beta * detail::market_factor_volatility;
    const double s = ins.sector_loading * sector_volatility(ins.sector);
    return std::sqrt(m * m + s * s + ins.idio_volatility * ins.idio_volatility);
}

double daily_volatility(const Instrument& ins) {
    return annual_volatility(ins) / std::sqrt(bars_per_year(ins.calendar));
}

}  // namespace

// The intraday path of one trading day: log prices at each minute of the session (equities:
// the regular session; others: the UTC day).
struct World::DayPath {
    const Instrument* instrument = nullptr;
    std::int64_t day = 0;
    std::uint64_t seed = 0;
    TimeMs start = 0;
    int minutes = 0;
    double previous_close_log = 0;
    std::vector<double> log_price;  // minutes + 1 points

    [[nodiscard]] double open() const { return std::exp(log_price.front()); }
    [[nodiscard]] double close() const { return std::exp(log_price.back()); }
    [[nodiscard]] TimeMs end() const { return start + minutes * ms_per_minute; }
    [[nodiscard]] double at(TimeMs t) const {
        const double x = std::clamp(static_cast<double>(t - start) / ms_per_minute, 0.0, static_cast<double>(minutes));
        const int j = std::min(static_cast<int>(x), minutes - 1);
        const double f = x - j;
        return std::exp(log_price[j] * (1 - f) + log_price[j + 1] * f);
    }
    // Highest and lowest price up to `t` (the whole day when `t` is past its end).
    [[nodiscard]] std::pair<double, double> range_until(TimeMs t) const {
        const double x = std::clamp(static_cast<double>(t - start) / ms_per_minute, 0.0, static_cast<double>(minutes));
        const int last = static_cast<int>(x);
        double hi = log_price[0], lo = log_price[0];
        for (int j = 0; j <= last; ++j) {
            hi = std::max(hi, log_price[j]);
            lo = std::min(lo, log_price[j]);
        }
        const double now = std::log(at(t));
        return {std::exp(std::max(hi, now)), std::exp(std::min(lo, now))};
    }
};

// Bitcoin's history before the anchor follows its four-year cycles: the walk is bent so that
// the close passes through these days' prices (the cycles' tops and bottoms, and the turns
// between them), and runs free between them. From the anchor on nothing is bent.
namespace {

struct CycleKnot {
    date::year_month_day day;
    double price;
};

using date::April, date::August, date::December, date::February, date::January, date::July, date::June, date::March,
    date::May, date::November, date::October, date::September;
constexpr CycleKnot bitcoin_knots[] = {
    {date::year{2012} / January / 1, 5.3},      {date::year{2012} / August / 16, 13.5},
    {date::year{2012} / November / 28, 12.3},   {date::year{2013} / April / 9, 230},
    {date::year{2013} / July / 5, 68},          {date::year{2013} / December / 1, 1163},
    {date::year{2014} / April / 10, 360},       {date::year{2014} / June / 3, 670},
    {date::year{2015} / January / 14, 152},     {date::year{2015} / October / 25, 285},
    {date::year{2016} / June / 17, 760},        {date::year{2016} / July / 9, 650},
    {date::year{2017} / January / 4, 1150},     {date::year{2017} / March / 24, 890},
    {date::year{2017} / June / 11, 2950},       {date::year{2017} / July / 16, 1920},
    {date::year{2017} / December / 17, 19783},  {date::year{2018} / February / 6, 6900},
    {date::year{2018} / March / 5, 11500},      {date::year{2018} / June / 28, 5900},
    {date::year{2018} / September / 1, 7200},   {date::year{2018} / December / 15, 3122},
    {date::year{2019} / April / 2, 4900},       {date::year{2019} / June / 26, 12900},
    {date::year{2019} / December / 17, 6600},   {date::year{2020} / February / 13, 10300},
    {date::year{2020} / March / 12, 4900},      {date::year{2020} / May / 11, 8600},
    {date::year{2020} / October / 1, 10600},    {date::year{2021} / January / 8, 40700},
    {date::year{2021} / January / 22, 30800},   {date::year{2021} / April / 14, 63500},
    {date::year{2021} / July / 20, 29800},      {date::year{2021} / November / 10, 69000},
    {date::year{2022} / January / 24, 33000},   {date::year{2022} / March / 28, 47400},
    {date::year{2022} / June / 18, 18900},      {date::year{2022} / August / 13, 24400},
    {date::year{2022} / November / 21, 15476},  {date::year{2023} / January / 15, 20900},
    {date::year{2023} / July / 13, 31400},      {date::year{2023} / September / 11, 25100},
    {date::year{2024} / March / 13, 73000},     {date::year{2024} / August / 5, 54000},
    {date::year{2024} / December / 17, 106000}, {date::year{2025} / April / 8, 77000},
    {date::year{2025} / October / 6, 124000},
};

}  // namespace

// The bend: a log offset that is linear between knots, constant before the first and zero
// from the anchor on; a day's return gains the offset's change over that day. The offset at
// a knot is what closes the gap between the free walk's close there and the knot's price.
struct World::CycleShape {
    std::vector<std::int64_t> days;  // ascending, the anchor last
    std::vector<double> offset;      // log offset at each knot

    [[nodiscard]] double at(std::int64_t day) const {
        if (day >= days.back()) return 0;
        if (day <= days.front()) return offset.front();
        const auto hi = static_cast<std::size_t>(std::upper_bound(days.begin(), days.end(), day) - days.begin());
        const double f = static_cast<double>(day - days[hi - 1]) / static_cast<double>(days[hi] - days[hi - 1]);
        return offset[hi - 1] + f * (offset[hi] - offset[hi - 1]);
    }
};

World::World(std::uint64_t seed) : seed_(seed) {
    const Instrument* btc = find("BTCUSDT");
    if (!btc) return;
    // Walking back from the anchor: the free walk's log close at each knot against the anchor's.
    auto shape = std::make_shared<CycleShape>();
    const std::int64_t anchor = day_number(anchor_day);
    for (const auto& k : bitcoin_knots) shape->days.push_back(day_number(date::sys_days{k.day}));
    shape->days.push_back(anchor);
    shape->offset.assign(shape->days.size(), 0.0);
    double walked = 0;  // sum of the free walk's returns after the day, up to the anchor
    std::int64_t d = anchor;
    for (std::size_t i = shape->days.size() - 1; i-- > 0;) {
        for (; d > shape->days[i]; --d)
            if (trades_on(*btc, to_day(d))) walked += walk_return(*btc, d);
        shape->offset[i] = std::log(bitcoin_knots[i].price / btc->reference_price) + walked;
    }
    cycle_ = std::move(shape);
}

std::span<const Instrument> World::instruments() const { return detail::universe(); }

const Instrument* World::resolve(std::string_view raw) const {
    const std::string s = base::upper_ascii(raw);
    if (const auto* i = find(s)) return i;
    if (s.find('.') != std::string::npos) {
        std::string dashed = s;
        std::replace(dashed.begin(), dashed.end(), '.', '-');
        if (const auto* i = find(dashed)) return i;
    }
    for (std::string_view quote : {"USDT", "USD", ""}) {
        if (!quote.empty() && !s.ends_with(quote)) continue;
        const std::string base_name = s.substr(0, s.size() - quote.size());
        if (const auto* i = find(base_name + "USDT"); i && i->asset_class == AssetClass::crypto) return i;
    }
    return nullptr;
}

const Instrument* World::find(std::string_view symbol) const {
    static const auto by_symbol = [] {
        std::unordered_map<std::string_view, const Instrument*> m;
        for (const auto& i : detail::universe()) m.emplace(i.symbol, &i);
        return m;
    }();
    const auto it = by_symbol.find(symbol);
    return it == by_symbol.end() ? nullptr : it->second;
}

double World::uniform(std::string_view tag, std::int64_t a, std::int64_t b) const {
    return to_uniform(key(seed_, name_hash(tag), a, b));
}

double World::normal(std::string_view tag, std::int64_t a, std::int64_t b) const {
    return to_normal(key(seed_, name_hash(tag), a, b));
}

double World::regime(date::sys_days day) const {
    const auto level = [&](std::int64_t block) {
        const double u = uniform("regime", block);
        return u < 0.55 ? 0.75 : (u < 0.87 ? 1.0 : 1.9);
    };
    const std::int64_t n = day_number(day);
    const std::int64_t block = floor_div(n, regime_block_days);
    const double f = static_cast<double>(n - block * regime_block_days) / regime_block_days;
    const double s = f * f * (3 - 2 * f);  // smoothstep
    return level(block) * (1 - s) + level(block + 1) * s;
}

bool World::trades_on(const Instrument& ins, date::sys_days day) const {
    switch (ins.calendar) {
        case TradingCalendar::us_equity:
            return is_trading_day(day);
        case TradingCalendar::every_day:
            return true;
        case TradingCalendar::weekdays: {
            const date::weekday wd{day};
            return wd != date::Saturday && wd != date::Sunday;
        }
    }
    return false;
}

date::sys_days World::previous_day(const Instrument& ins, date::sys_days day) const {
    do day -= date::days{1};
    while (!trades_on(ins, day));
    return day;
}

date::sys_days World::current_day(const Instrument& ins, TimeMs t) const {
    if (ins.calendar == TradingCalendar::us_equity) return session_day(to_seconds(t));
    auto day = to_day(floor_div(t, ms_per_day));
    while (!trades_on(ins, day)) day -= date::days{1};
    return day;
}

// One day's log return, close to close: the free walk's, bent for bitcoin's history.
double World::compute_day_return(const Instrument& ins, std::int64_t day) const {
    if (cycle_ && ins.symbol == "BTCUSDT" && day <= cycle_->days.back())
        return walk_return(ins, day) + cycle_->at(day) - cycle_->at(day - 1);
    return walk_return(ins, day);
}

// The free walk's log return of a day:
//   1. drift for one bar;
//   2. the market factor times the instrument's beta, its sector (or group) factor times its
//      loading, and its own noise, all scaled by the market's volatility regime;
//   3. now and then a jump of several daily standard deviations.
double World::walk_return(const Instrument& ins, std::int64_t day) const {
    const double bars = bars_per_year(ins.calendar);
    const double per_bar = 1.0 / std::sqrt(bars);
    const std::uint64_t sym = name_hash(ins.symbol);
    const double g = regime(to_day(day));
    double r = ins.annual_drift / bars;
    r += g * per_bar * ins.beta * detail::market_factor_volatility * normal("market", day);
    if (!ins.sector.empty())
        r += g * per_bar * ins.sector_loading * sector_volatility(ins.sector) *
             to_normal(key(seed_, name_hash(ins.sector), day, 17));
    r += g * per_bar * ins.idio_volatility * to_normal(key(seed_, sym, day, 1));
    if (ins.asset_class != AssetClass::index && ins.asset_class != AssetClass::forex &&
        to_uniform(key(seed_, sym, day, 2)) < jump_chance)
        r += jump_size * ins.idio_volatility * per_bar * to_normal(key(seed_, sym, day, 3));
    return r;
}

// The overnight gap of an equity: part of the day's move happens before the opening bell.
double World::gap_of(const Instrument& ins, std::int64_t day) const {
    if (ins.calendar != TradingCalendar::us_equity) return 0;
    return 0.25 * day_return(ins, day) +
           0.15 * daily_volatility(ins) * to_normal(key(seed_, name_hash(ins.symbol), day, 4));
}

double World::day_volume(const Instrument& ins, std::int64_t day) const {
    const double surprise = std::abs(day_return(ins, day)) / std::max(daily_volatility(ins), 1e-9);
    const double v = ins.average_volume * std::exp(0.25 * to_normal(key(seed_, name_hash(ins.symbol), day, 5))) *
                     (0.75 + 0.3 * std::min(surprise, 4.0));
    return std::round(v);
}

// Share of a day's volume traded by `elapsed` (0..1 of the session): equities trade most at
// the open and the close.
double World::volume_fraction(const Instrument& ins, double elapsed) const {
    elapsed = std::clamp(elapsed, 0.0, 1.0);
    if (ins.calendar != TradingCalendar::us_equity) return elapsed;
    constexpr double u_shape = 0.6;
    return elapsed + u_shape * std::sin(2 * std::numbers::pi * elapsed) / (2 * std::numbers::pi);
}

double World::close_of(const Instrument& ins, date::sys_days day) const { return std::exp(log_close(ins, day)); }

// The returns of an instrument's days, one per calendar day from `first` (NaN for a day it
// does not trade): a close is the sum of the returns from the anchor day, and quotes, candles
// and the functions' histories ask for closes all over the past again and again. Each thread
// keeps its own memo per world seed and instrument, grown in blocks as days are asked for.
struct World::DayReturns {
    static constexpr std::int64_t block = 128;
    /// Past this span a memo is not kept: the days are summed as they come.
    static constexpr std::int64_t max_days = 40 * 366;
    std::int64_t first = 0;
    std::vector<double> r;

    [[nodiscard]] bool covers(std::int64_t from, std::int64_t to) const {
        return !r.empty() && from >= first && to < first + static_cast<std::int64_t>(r.size());
    }
    [[nodiscard]] double at(std::int64_t day) const { return r[static_cast<std::size_t>(day - first)]; }
};

const World::DayReturns& World::returns(const Instrument& ins, std::int64_t from, std::int64_t to) const {
    struct Key {
        std::uint64_t seed;
        const Instrument* ins;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return mix(k.seed ^ reinterpret_cast<std::uintptr_t>(k.ins)); }
    };
    thread_local std::unordered_map<Key, DayReturns, KeyHash> memos;
    DayReturns& m = memos[Key{seed_, &ins}];
    if (m.covers(from, to)) return m;
    const std::int64_t lo = floor_div(m.r.empty() ? from : std::min(from, m.first), DayReturns::block) *
                            DayReturns::block;
    const std::int64_t end =
        (floor_div(m.r.empty() ? to : std::max(to, m.first + static_cast<std::int64_t>(m.r.size()) - 1),
                   DayReturns::block) +
         1) *
        DayReturns::block;
    if (end - lo > DayReturns::max_days) return m;  // the callers check covers()
    std::vector<double> grown(static_cast<std::size_t>(end - lo));
    for (std::int64_t d = lo; d < end; ++d) {
        const bool known = !m.r.empty() && d >= m.first && d < m.first + static_cast<std::int64_t>(m.r.size());
        grown[static_cast<std::size_t>(d - lo)] =
            known ? m.at(d)
                  : (trades_on(ins, to_day(d)) ? compute_day_return(ins, d) : std::numeric_limits<double>::quiet_NaN());
    }
    m.first = lo;
    m.r = std::move(grown);
    return m;
}

double World::day_return(const Instrument& ins, std::int64_t day) const {
    const DayReturns& m = returns(ins, day, day);
    if (m.covers(day, day))
        if (const double r = m.at(day); !std::isnan(r)) return r;
    return compute_day_return(ins, day);
}

double World::log_close(const Instrument& ins, date::sys_days day) const {
    const std::int64_t target = day_number(day), anchor = day_number(anchor_day);
    const std::int64_t from = std::min(target, anchor) + 1, to = std::max(target, anchor);
    double s = 0;
    // The same sums, in the same order, as over the days themselves.
    if (const DayReturns& m = returns(ins, from, to); m.covers(from, to)) {
        if (target >= anchor) {
            for (std::int64_t d = from; d <= to; ++d)
                if (const double r = m.at(d); !std::isnan(r)) s += r;
        } else {
            for (std::int64_t d = from; d <= to; ++d)
                if (const double r = m.at(d); !std::isnan(r)) s -= r;
        }
        return std::log(ins.reference_price) + s;
    }
    if (target >= anchor) {
        for (std::int64_t d = anchor + 1; d <= target; ++d)
            if (trades_on(ins, to_day(d))) s += compute_day_return(ins, d);
    } else {
        for (std::int64_t d = target + 1; d <= anchor; ++d)
            if (trades_on(ins, to_day(d))) s -= compute_day_return(ins, d);
    }
    return std::log(ins.reference_price) + s;
}

namespace {

// Builds a day's minute path as a Brownian bridge from the open to the close:
//   1. the open is the previous close moved by the overnight gap;
//   2. minute steps mix a shared market (or crypto) minute factor with the instrument's own;
//   3. the bridge removes the walk's end point so the path ends exactly at the day's close,
//      and is scaled to the day's volatility.
struct PathInputs {
    std::uint64_t seed;
    std::uint64_t symbol_hash;
    std::int64_t day;
    int minutes;
    double open_log, close_log;
    double bridge_scale;
    double market_share;
    std::uint64_t market_tag;
};

std::vector<double> bridge(const PathInputs& in) {
    std::vector<double> w(in.minutes + 1, 0.0);
    const double own = std::sqrt(1 - in.market_share * in.market_share);
    // key(seed, tag, day, j) for every minute j, with the per-day part hashed once.
    const std::uint64_t market_day = mix(mix(in.seed ^ in.market_tag) + static_cast<std::uint64_t>(in.day));
    const std::uint64_t own_day =
        mix(mix(in.seed ^ in.symbol_hash ^ 0x6d696e757465ull) + static_cast<std::uint64_t>(in.day));
    for (int j = 1; j <= in.minutes; ++j) {
        const double zm = to_normal(mix(market_day + static_cast<std::uint64_t>(j)));
        const double zi = to_normal(mix(own_day + static_cast<std::uint64_t>(j)));
        w[j] = w[j - 1] + in.market_share * zm + own * zi;
    }
    const double end = w.back();
    std::vector<double> out(in.minutes + 1);
    for (int j = 0; j <= in.minutes; ++j) {
        const double t = static_cast<double>(j) / in.minutes;
        out[j] = in.open_log + t * (in.close_log - in.open_log) + in.bridge_scale * (w[j] - t * end);
    }
    out.front() = in.open_log;
    out.back() = in.close_log;  // exactly the day's close, whichever way it is asked for
    return out;
}

}  // namespace

const World::DayPath& World::path(const Instrument& ins, std::int64_t day) const {
    // A small per-thread cache: quotes, candles and streams ask for the same day again and
    // again. The path itself depends only on (seed, instrument, day).
    constexpr std::size_t slots = 256;
    thread_local std::array<DayPath, slots> cache;
    DayPath& slot =
        cache[(name_hash(ins.symbol) ^ static_cast<std::uint64_t>(day) * 0x9e3779b97f4a7c15ull ^ seed_) % slots];
    if (slot.instrument == &ins && slot.day == day && slot.seed == seed_ && !slot.log_price.empty()) return slot;

    const auto d = to_day(day);
    const double prev_close_log = log_close(ins, previous_day(ins, d));
    const double close_log = log_close(ins, d);
    DayPath p;
    p.instrument = &ins;
    p.day = day;
    p.seed = seed_;
    p.previous_close_log = prev_close_log;
    std::uint64_t market_tag = name_hash("market-minute");
    double market_share = std::min(0.8, 0.8 * std::abs(ins.beta));
    if (ins.calendar == TradingCalendar::us_equity) {
        const auto hours = trading_hours(d);
        p.start = to_ms(hours->open);
        p.minutes = hours->regular_minutes();
    } else {
        p.start = day * ms_per_day;
        p.minutes = 24 * 60;
        market_tag = name_hash(ins.sector);
        market_share = ins.asset_class == AssetClass::crypto ? 0.7 : 0.3;
    }
    const double g = regime(d);
    const PathInputs in{.seed = seed_,
                        .symbol_hash = name_hash(ins.symbol),
                        .day = day,
                        .minutes = p.minutes,
                        .open_log = prev_close_log + gap_of(ins, day),
                        .close_log = close_log,
                        .bridge_scale = 0.9 * g * daily_volatility(ins) / std::sqrt(static_cast<double>(p.minutes)),
                        .market_share = market_share,
                        .market_tag = market_tag};
    p.log_price = bridge(in);
    slot = std::move(p);
    return slot;
}

double World::price_at(const Instrument& ins, TimeMs t) const {
    if (ins.calendar != TradingCalendar::us_equity) {
        const std::int64_t day = floor_div(t, ms_per_day);
        if (trades_on(ins, to_day(day))) return path(ins, day).at(t);
        // A day without trading: the last trading day's close (from its cached path).
        auto last = to_day(day);
        while (!trades_on(ins, last)) last -= date::days{1};
        return path(ins, day_number(last)).close();
    }
    // Equities: the regular session follows the day's path; before it the price walks from
    // the last close towards the open, after it wanders a little around the close.
    const Seconds s = to_seconds(t);
    const auto today = new_york_date(s);
    const auto hours = trading_hours(today);
    if (!hours || s < hours->pre_open) return path(ins, day_number(previous_trading_day(today))).close();
    const std::int64_t day = day_number(today);
    const auto wiggle = [&](TimeMs from, TimeMs to) {
        // Smooth value noise with a knot every five minutes, zero at both ends of the window.
        const double x = static_cast<double>(t - from) / (5 * ms_per_minute);
        const auto k = static_cast<std::int64_t>(x);
        const double f = x - k, sm = f * f * (3 - 2 * f);
        const std::uint64_t sym = name_hash(ins.symbol);
        const double v = to_normal(key(seed_, sym, day * 1024 + k, 7)) * (1 - sm) +
                         to_normal(key(seed_, sym, day * 1024 + k + 1, 7)) * sm;
        const double envelope =
            std::sin(std::numbers::pi * static_cast<double>(t - from) / static_cast<double>(to - from));
        return extended_hours_amplitude * daily_volatility(ins) * v * envelope;
    };
    if (s < hours->open) {
        const DayPath& p = path(ins, day);
        const TimeMs from = to_ms(hours->pre_open), to = to_ms(hours->open);
        const double f = static_cast<double>(t - from) / static_cast<double>(to - from);
        return std::exp(p.previous_close_log + f * (p.log_price.front() - p.previous_close_log) + wiggle(from, to));
    }
    if (s < hours->close) return path(ins, day).at(t);
    const double close = path(ins, day).close();
    if (s >= hours->after_close) return close;
    return close * std::exp(wiggle(to_ms(hours->close), to_ms(hours->after_close)));
}

Quote World::quote(const Instrument& ins, TimeMs t) const {
    Quote q;
    q.time = t;
    q.price = price_at(ins, t);
    const auto day = current_day(ins, t);
    const DayPath& p = path(ins, day_number(day));
    q.previous_close = std::exp(p.previous_close_log);  // the previous trading day's close
    q.change = q.price - q.previous_close;
    q.change_percent = q.previous_close != 0 ? q.change / q.previous_close * 100 : 0;
    if (t < p.start) {
        // Before the opening bell: nothing traded yet in the regular session.
        q.open = q.high = q.low = q.price;
        q.volume = 0;
    } else {
        q.open = p.open();
        const auto [hi, lo] = p.range_until(std::min(t, p.end()));
        // The regular session's range; extended-hours trades do not widen it.
        q.high = hi;
        q.low = lo;
        const double elapsed = static_cast<double>(t - p.start) / static_cast<double>(p.end() - p.start);
        q.volume = std::round(day_volume(ins, p.day) * volume_fraction(ins, elapsed));
    }
    if (ins.shares_outstanding > 0) q.market_cap = q.price * ins.shares_outstanding;
    return q;
}

std::vector<Candle> World::daily_candles(const Instrument& ins, date::sys_days first, TimeMs now) const {
    std::vector<Candle> out;
    const auto last = current_day(ins, now);
    if (last < first) return out;
    double prev_close_log = std::log(close_of(ins, previous_day(ins, first)));
    out.reserve(static_cast<std::size_t>((last - first).count()) + 1);
    const DayReturns& memo = returns(ins, day_number(first), day_number(last));
    const bool memoized = memo.covers(day_number(first), day_number(last));
    for (auto d = first; d <= last; d += date::days{1}) {
        const std::int64_t n = day_number(d);
        if (memoized ? std::isnan(memo.at(n)) : !trades_on(ins, d)) continue;
        const double close_log = prev_close_log + (memoized ? memo.at(n) : compute_day_return(ins, n));
        if (d == last) {
            // The day in progress: its bar so far, from the same path a quote reads.
            const DayPath& p = path(ins, n);
            if (now < p.start) break;
            const double price = p.at(std::min(now, p.end()));
            const auto [hi, lo] = p.range_until(std::min(now, p.end()));
            const double elapsed =
                static_cast<double>(std::min(now, p.end()) - p.start) / static_cast<double>(p.end() - p.start);
            out.push_back({d, p.open(), hi, lo, price, std::round(day_volume(ins, n) * volume_fraction(ins, elapsed))});
            break;
        }
        // Finished days: the whole path, built from the running close (no second summation).
        std::uint64_t market_tag = name_hash("market-minute");
        double market_share = std::min(0.8, 0.8 * std::abs(ins.beta));
        int minutes = 24 * 60;
        if (ins.calendar == TradingCalendar::us_equity) {
            minutes = trading_hours(d)->regular_minutes();
        } else {
            market_tag = name_hash(ins.sector);
            market_share = ins.asset_class == AssetClass::crypto ? 0.7 : 0.3;
        }
        const PathInputs in{
            .seed = seed_,
            .symbol_hash = name_hash(ins.symbol),
            .day = n,
            .minutes = minutes,
            .open_log = prev_close_log + gap_of(ins, n),
            .close_log = close_log,
            .bridge_scale = 0.9 * regime(d) * daily_volatility(ins) / std::sqrt(static_cast<double>(minutes)),
            .market_share = market_share,
            .market_tag = market_tag};
        const auto lp = bridge(in);
        const auto [lo_it, hi_it] = std::minmax_element(lp.begin(), lp.end());
        out.push_back(
            {d, std::exp(lp.front()), std::exp(*hi_it), std::exp(*lo_it), std::exp(lp.back()), day_volume(ins, n)});
        prev_close_log = close_log;
    }
    return out;
}

std::vector<std::pair<date::sys_days, double>> World::closes(const Instrument& ins, date::sys_days first,
                                                             date::sys_days last) const {
    std::vector<std::pair<date::sys_days, double>> out;
    if (last < first) return out;
    double log_close = std::log(close_of(ins, previous_day(ins, first)));
    const DayReturns& memo = returns(ins, day_number(first), day_number(last));
    const bool memoized = memo.covers(day_number(first), day_number(last));
    for (auto d = first; d <= last; d += date::days{1}) {
        const std::int64_t n = day_number(d);
        if (memoized ? std::isnan(memo.at(n)) : !trades_on(ins, d)) continue;
        log_close += memoized ? memo.at(n) : compute_day_return(ins, n);
        out.emplace_back(d, std::exp(log_close));
    }
    return out;
}

Rolling24h World::rolling_24h(const Instrument& ins, TimeMs t) const {
    Rolling24h r;
    r.close_time = t;
    r.open_time = t - ms_per_day;
    r.last = price_at(ins, t);
    r.open = price_at(ins, r.open_time);
    r.high = std::max(r.last, r.open);
    r.low = std::min(r.last, r.open);
    double sum = 0;
    int n = 0;
    // Minute points inside the window, from the paths of the days it spans.
    for (TimeMs m = (floor_div(r.open_time, ms_per_minute) + 1) * ms_per_minute; m < t; m += ms_per_minute) {
        const double p = price_at(ins, m);
        r.high = std::max(r.high, p);
        r.low = std::min(r.low, p);
        sum += p;
        ++n;
    }
    r.weighted_average = n > 0 ? sum / n : r.last;
    // Volume: the share of each day's volume that falls inside the window.
    for (std::int64_t day = floor_div(r.open_time, ms_per_day); day <= floor_div(t, ms_per_day); ++day) {
        if (!trades_on(ins, to_day(day))) continue;
        const TimeMs from = std::max(r.open_time, day * ms_per_day), to = std::min(t, (day + 1) * ms_per_day);
        if (to > from) r.volume += day_volume(ins, day) * static_cast<double>(to - from) / ms_per_day;
    }
    r.quote_volume = r.volume * r.weighted_average;
    r.change = r.last - r.open;
    r.change_percent = r.open != 0 ? r.change / r.open * 100 : 0;
    r.trade_count = static_cast<std::int64_t>(r.volume / std::max(ins.average_volume, 1.0) * 2e6);
    return r;
}

OrderBook World::order_book(const Instrument& ins, TimeMs t, int levels) const {
    // Step by step, for each 100 ms:
    //   1. the mid is the price at the start of the step; the spread is one to three ticks;
    //   2. levels move away from the best price by one or two ticks each;
    //   3. sizes grow with distance from the best price, with random variation.
    constexpr TimeMs step_ms = 100;
    const std::int64_t step = floor_div(t, step_ms);
    OrderBook book;
    book.time = step * step_ms;
    book.update_id = step * 10 + 7;
    const double tick = ins.tick_size;
    const double mid = price_at(ins, book.time);
    const std::uint64_t sym = name_hash(ins.symbol);
    const int spread_ticks = 1 + static_cast<int>(to_uniform(key(seed_, sym, step, 8)) * 3);
    // The mid lies between the best bid and ask: bid <= mid < ask.
    const double best_bid = (std::floor(mid / tick) - (spread_ticks - 1) / 2) * tick;
    const double best_ask = best_bid + spread_ticks * tick;
    const double base_quantity = ins.average_volume / 20000.0;
    for (int side = 0; side < 2; ++side) {
        auto& out = side == 0 ? book.bids : book.asks;
        double offset = 0;
        for (int k = 0; k < levels; ++k) {
            if (k > 0) offset += 1 + static_cast<int>(to_uniform(key(seed_, sym, step * 256 + k, 9 + side)) * 2);
            const double price = side == 0 ? best_bid - offset * tick : best_ask + offset * tick;
            if (price <= 0) break;
            const double q = base_quantity * (0.4 + 0.12 * k) *
                             std::exp(0.7 * to_normal(key(seed_, sym, step * 256 + k, 11 + side)));
            const double lot = ins.reference_price > 1000 ? 0.001 : (ins.reference_price > 10 ? 0.01 : 1.0);
            out.push_back({price, std::max(lot, std::round(q / lot) * lot)});
        }
    }
    return book;
}

std::optional<Liquidation> World::liquidation_in_second(const Instrument& ins, TimeMs second_start) const {
    const std::int64_t second = floor_div(second_start, 1000);
    const std::uint64_t sym = name_hash(ins.symbol);
    const double chance = 0.12 * regime(to_day(floor_div(second_start, ms_per_day)));
    if (to_uniform(key(seed_, sym, second, 13)) >= chance) return std::nullopt;
    Liquidation l;
    l.time = second * 1000 + static_cast<TimeMs>(to_uniform(key(seed_, sym, second, 14)) * 1000);
    // Falling prices liquidate longs (sell orders), rising ones shorts.
    const double move = price_at(ins, l.time) - price_at(ins, l.time - ms_per_minute);
    l.sell = to_uniform(key(seed_, sym, second, 15)) < (move < 0 ? 0.75 : 0.3);
    const double slip = l.sell ? 0.9995 : 1.0005;
    l.price = std::round(price_at(ins, l.time) * slip / ins.tick_size) * ins.tick_size;
    const double lot = ins.reference_price > 1000 ? 0.001 : (ins.reference_price > 10 ? 0.01 : 1.0);
    const double q = ins.average_volume / 20000.0 * 0.15 * std::exp(1.1 * to_normal(key(seed_, sym, second, 16)));
    l.quantity = std::max(lot, std::round(q / lot) * lot);
    return l;
}

Company World::company(const Instrument& ins, TimeMs t) const {
    Company c;
    const double price = price_at(ins, t);
    c.market_cap = price * ins.shares_outstanding;
    if (ins.pe_ratio > 0) c.pe_ratio = ins.pe_ratio * price / ins.reference_price;
    if (ins.dividend_yield > 0) c.dividend_yield = ins.dividend_yield * ins.reference_price / price;
    c.beta = ins.beta;
    // The 52-week range: closes of the finished days and today's range so far.
    const auto today = current_day(ins, t);
    const Quote q = quote(ins, t);
    c.fifty_two_week_high = std::max(price, q.high);
    c.fifty_two_week_low = std::min(price, q.low);
    for (const auto& [day, close] : closes(ins, today - date::days{365}, previous_day(ins, today))) {
        c.fifty_two_week_high = std::max(c.fifty_two_week_high, close);
        c.fifty_two_week_low = std::min(c.fifty_two_week_low, close);
    }
    const std::string name(ins.name), sector(ins.sector), exchange(ins.exchange);
    switch (ins.asset_class) {
        case AssetClass::stock:
            c.description = name + " is a company in the " + std::string(ins.industry) + " industry (" + sector +
                            " sector), listed on " + exchange + ".";
            break;
        case AssetClass::etf:
        case AssetClass::commodity:
            c.description = name + " is an exchange-traded fund listed on " + exchange + ".";
            break;
        default:
            c.description = name + ".";
    }
    c.description += " Prices and figures here come from Zorvane's demo market and are simulated.";
    return c;
}

}  // namespace zv::market
