/*
 * Turns index quotes and single readings into the figures the indexes page shows: symbol matching,
 * ranking, live tick patches, sparklines, breadth shares, the VIX zone and needle, the vendor
 * chart choice, and colour bands. Every symbol comparison goes through symbol_key, so "^vix",
 * "VIX" and "vix" name the same index in apply_tick, find_vix, selected_index, the sparkline memo
 * and widget_chart. SparklineMemo is the only part that keeps state between calls: a map from
 * symbol key to the last random line it drew. Ranking, breadth and the needle replace non-finite
 * inputs with fallbacks before applying thresholds.
 */
#include "analytics/markets/index_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zv::analytics::markets {

namespace {

// ASCII-only: letters outside a-z, including non-ASCII bytes, pass through unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// Strips one leading '^' only, and returns a view into the argument, so it must not outlive the
// caller's string.
std::string_view bare_symbol(std::string_view symbol) { return symbol.starts_with('^') ? symbol.substr(1) : symbol; }

std::string symbol_key(std::string_view symbol) {
    std::string out(bare_symbol(symbol));
    for (char& c : out) c = upper(c);
    return out;
}

bool same_symbol(std::string_view a, std::string_view b) { return symbol_key(a) == symbol_key(b); }

RankedIndices rank_indices(std::vector<IndexQuote> indices) {
    // 1. Highest change first; a change that is not a number sorts last.
    const auto key = [](const IndexQuote& q) {
        return finite_or(q.change_percent, -std::numeric_limits<double>::infinity());
    };
    // Because of finite_or, NaN and both infinities share the key -inf and sort last. The stable
    // sort keeps their input order and the order of equal changes.
    std::stable_sort(indices.begin(), indices.end(),
                     [&](const IndexQuote& a, const IndexQuote& b) { return key(a) > key(b); });
    RankedIndices out;
    // 2. The first five, and the last five from the lowest up.
    const std::size_t n = std::min(movers_shown, indices.size());
    out.top_movers.assign(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(n));
    // Reading from the reverse end puts the lowest first, so non-numeric changes head the
    // laggards. With fewer than ten indices the two lists overlap; with three, both hold all three
    // in opposite orders.
    out.laggards.assign(indices.rbegin(), indices.rbegin() + static_cast<std::ptrdiff_t>(n));
    out.indices = std::move(indices);
    return out;
}

// Only the first matching index is patched. The tick's key is built once, but each candidate's key
// is rebuilt per loop step.
bool apply_tick(std::vector<IndexQuote>& indices, const PriceTick& tick, std::int64_t now_s) {
    const std::string key = symbol_key(tick.symbol);
    for (IndexQuote& q : indices) {
        if (symbol_key(q.symbol) != key) continue;
        q.price = tick.price;
        q.change = tick.change;
        q.change_percent = tick.change_percent;
        if (tick.volume) q.volume = *tick.volume;
        if (tick.high) q.day_high = *tick.high;
        if (tick.low) q.day_low = *tick.low;
        q.timestamp = now_s;
        return true;
    }
    return false;
}

const IndexQuote* find_vix(std::span<const IndexQuote> indices) {
    for (const IndexQuote& q : indices)
        if (symbol_key(q.symbol) == "VIX") return &q;
    return nullptr;
}

const IndexQuote* selected_index(std::span<const IndexQuote> indices, std::string_view selection) {
    for (const IndexQuote& q : indices)
        if (same_symbol(q.symbol, selection)) return &q;
    // An unmatched or empty selection still yields the first index, so callers get null only for
    // an empty list.
    return indices.empty() ? nullptr : &indices.front();
}

std::vector<double> history_sparkline(std::span<const HistoryBar> history_newest_first) {
    const std::size_t n = std::min(sparkline_bars, history_newest_first.size());
    std::vector<double> out;
    out.reserve(n);
    // The `i-- > 0` form counts n-1 down to 0 without unsigned underflow when n is 0. With 30 bars
    // it reads indices 23..0, giving the newest 24 oldest first.
    for (std::size_t i = n; i-- > 0;) out.push_back(history_newest_first[i].close);
    return out;
}

std::vector<double> random_sparkline(double price, std::span<const double> uniforms) {
    std::vector<double> out;
    out.reserve(uniforms.size());
    // Each point stays within ±1% of price: u = 0 gives price × 0.99, and u = 0.75 gives price ×
    // 1.005.
    for (double u : uniforms) out.push_back(price * (1 + (u - 0.5) * 0.02));
    return out;
}

std::vector<double> SparklineMemo::points(const IndexQuote& q, const std::function<double()>& uniform) {
    // History-backed lines are rebuilt on every call and never stored.
    if (!q.history.empty()) return history_sparkline(q.history);
    // operator[] creates an empty entry on first sight, and its empty points force the first draw.
    Drawn& d = drawn_[symbol_key(q.symbol)];
    // The price is compared exactly, so any price change redraws, and a NaN price redraws on every
    // call. `uniform` is called twelve times per redraw and not at all otherwise.
    if (d.points.empty() || d.price != q.price || d.history != q.history.size()) {
        std::vector<double> u(random_sparkline_points);
        for (double& x : u) x = uniform();
        d = {q.price, q.history.size(), random_sparkline(q.price, u)};
    }
    return d.points;
}

BreadthShares breadth_shares(std::optional<double> advancers, std::optional<double> decliners,
                             std::optional<double> unchanged) {
    // Missing, non-finite or negative counts become 0 for the shares.
    const auto count = [](std::optional<double> v) { return v && std::isfinite(*v) ? std::max(*v, 0.0) : 0.0; };
    const double a = count(advancers), u = count(unchanged);
    // A missing decliner count counts as 1 in the ratio, as 0 in the shares.
    const double d_ratio = decliners && std::isfinite(*decliners) ? *decliners : 1;
    const double d = count(decliners);
    BreadthShares out;
    // Decliners below 1, including 0 or a fraction, divide as 1. For example, 1500 advancers and
    // 1000 decliners give r = 1.5, which fails "> 1.5" and reads "Bullish".
    out.ratio = a / std::max(d_ratio, 1.0);
    const double r = out.ratio;
    out.label = r > 1.5   ? "Strong Bullish"
                : r > 1.1 ? "Bullish"
                : r > 0.9 ? "Neutral"
                : r > 0.6 ? "Bearish"
                          : "Strong Bearish";
    out.tone = r > 1.1 ? Tone::green : r > 0.9 ? Tone::grey : Tone::red;
    const double total = a + d + u;
    // A zero total keeps the struct defaults of 50 / 0 / 50.
    if (total > 0) {
        out.advancing = a / total * 100;
        out.declining = d / total * 100;
        out.unchanged = u / total * 100;
    }
    return out;
}

VixZone vix_zone(double v) {
    // Each threshold is the lower edge of the next zone: 12 is "Normal" and 30 is "High Fear". A
    // NaN fails every test and lands in "High Fear".
    if (v < 12) return {"Low Fear", "Market complacency - potential reversal zone", Tone::green};
    if (v < 20) return {"Normal", "Healthy market conditions", Tone::teal};
    if (v < 30) return {"Elevated", "Increased uncertainty - exercise caution", Tone::amber};
    return {"High Fear", "Extreme fear - potential opportunity", Tone::red};
}

double vix_needle_degrees(std::optional<double> v) {
    const double x = v && std::isfinite(*v) ? *v : vix_when_absent;
    // For example, v = 40 gives 90°, v = 100 clamps to 180°, and a missing VIX (15) gives 33.75°.
    return std::clamp(x, 0.0, vix_gauge_top) / vix_gauge_top * 180;
}

WidgetChart widget_chart(std::string_view symbol) {
    const std::string key = symbol_key(symbol);
    static constexpr std::array<std::string_view, 7> world_funds = {"EWU", "EWG", "EWQ", "EWJ", "EWH", "FEZ", "EWA"};
    if (key == "SPY" || key == "DIA" || key == "IWM") return {"AMEX:" + key, false, {}};
    if (key == "QQQ") return {"NASDAQ:QQQ", false, {}};
    if (key == "UVXY") return {"AMEX:UVXY", false, {}};
    if (key == "VIX") return {"AMEX:UVXY", true, "UVXY"};
    if (std::find(world_funds.begin(), world_funds.end(), key) != world_funds.end()) return {"AMEX:" + key, false, {}};
    const bool sp500 = key == "GSPC" || key == "SPX";
    // The fallback stands in for everything except GSPC and SPX themselves.
    return {"SP:SPX", !sp500, sp500 ? std::string_view{} : std::string_view{"S&P 500"}};
}

std::string short_sector_name(std::string_view name) {
    constexpr std::size_t long_name = 8, cut = 6;
    std::string_view part = name;
    // "Consumer Discretionary" gives "Consum". "Technology" has no space, so find returns npos and
    // the whole name is kept, then cut to "Techno". "Energy" is 6 characters and stays whole.
    if (name.size() > long_name) part = name.substr(0, name.find(' '));
    return std::string(part.substr(0, cut));
}

std::string update_age(std::optional<std::int64_t> age_ms) {
    if (!age_ms) return "Never";
    // Negative ages show "0s ago". Division truncates, so 119000 ms gives "1m ago" and two hours
    // gives "120m ago".
    const std::int64_t s = std::max<std::int64_t>(*age_ms, 0) / 1000;
    return s < 60 ? std::to_string(s) + "s ago" : std::to_string(s / 60) + "m ago";
}

CorrelationBand correlation_band(double c) {
    if (c >= 0.7) return CorrelationBand::strong_positive;
    if (c >= 0.3) return CorrelationBand::positive;
    if (c >= -0.3) return CorrelationBand::neutral;
    if (c >= -0.7) return CorrelationBand::negative;
    // Every bound is inclusive from below: -0.3 is neutral, -0.7 is negative, and a NaN falls
    // through to strong_negative.
    return CorrelationBand::strong_negative;
}

bool correlation_white_text(double c) { return std::abs(c) >= 0.5; }

Tone alignment_tone(double overall) { return overall > 60 ? Tone::green : overall > 40 ? Tone::amber : Tone::red; }

std::optional<std::size_t> highlighted_confirmation(std::span<const std::string> statuses) {
    for (std::size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i] == "divergent") return i;
    for (std::size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i] == "confirmed") return i;
    return std::nullopt;
}

Tone participation_tone(std::string_view c) {
    return c == "Strong" ? Tone::green : c == "Moderate" ? Tone::teal : c == "Weak" ? Tone::amber : Tone::red;
}

Tone above_average_tone(double percent) { return percent >= 50 ? Tone::green : Tone::red; }

AdvanceDecline advance_decline(double ratio) {
    if (ratio > 1) return {Tone::green, "More stocks rising"};
    // Exactly 1, or a NaN, fails both tests and reads "Balanced".
    if (ratio < 1) return {Tone::red, "More stocks falling"};
    return {Tone::grey, "Balanced"};
}

Tone breadth_score_tone(double score) { return score >= 70 ? Tone::green : score >= 40 ? Tone::teal : Tone::red; }

Tone event_risk_tone(std::string_view r) {
    // Matching is case-sensitive, so "Critical" is green. event_listed lists exactly the levels
    // that get a non-green tone here.
    return r == "critical" ? Tone::red : r == "high" ? Tone::amber : r == "medium" ? Tone::yellow : Tone::green;
}

bool event_listed(std::string_view r) { return r == "critical" || r == "high" || r == "medium"; }

}  // namespace zv::analytics::markets
