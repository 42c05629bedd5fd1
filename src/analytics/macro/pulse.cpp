/*
 * Turns raw pulse, calendar and indicator readings into what the macro pulse, economic sentiment
 * and narrative panels show: tones, labels, formatted figures and fixed texts. Each function is a
 * standalone rule with no shared state. The sample record takes its yields from sample_yields, and
 * pulse_texts reads the score, spokes and assets of whichever record the caller passes. Nothing
 * here reads the clock: upcoming_events and relative_day are handed `now` and `today` by the
 * caller.
 */
#include "analytics/macro/pulse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zv::analytics::macro {

namespace {

// A plain substring test that is case-sensitive, so "fed" does not match the "Fed" rule.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string fixed(double v, int decimals) {
    char buf[64];
    // snprintf truncates rather than overrunning the 64-byte buffer, and the precision is passed
    // at run time through "%.*f"; the text is then copied into the returned string.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

PulseRecord sample_pulse_record() {
    PulseRecord r;
    r.base_score = 55;
    r.spokes = {{"fed", "Fed Path", 45, "Landmark", "Federal Reserve policy trajectory"},
                {"boj", "BOJ Pressure", 35, "Coins", "Bank of Japan policy stress"},
                {"ecb", "ECB/BoE", 40, "Globe", "European central bank stance"},
                {"yields", "Bond Yields", 55, "BarChart3", "Treasury yield pressures"},
                {"energy", "Oil/Energy", 30, "Fuel", "Energy market volatility"},
                {"currency", "Currency Stress", 42, "DollarSign", "DXY Proxy and Yen carry risks"},
                {"liquidity", "Liquidity", 35, "Activity", "Market liquidity conditions"},
                {"geo", "Geopolitical", 50, "Shield", "Global geopolitical risk"}};
    // These sample stress figures are fixed, not derived from `change` through asset_stress; that
    // rule would give 54 for oil's 1.2%, not 40.
    r.assets = {{"OIL", "Crude Oil", 78.45, 1.2, 40},
                {"GOLD", "Gold", 2595.44, 0.5, 25},
                {"DXY", "DXY Proxy (1/EUR-USD)", 104.8, -0.3, 45},
                {"US10Y", "10Y Yield", 4.42, 0.02, 55},
                {"JPY", "Yen", 58.98, -0.8, 50},
                {"SPX", "S&P Futures", 681.76, 0.4, 30}};
    // Taking the yields from sample_yields keeps the sample record's curve identical to the one
    // shown when a real record has no yields.
    r.yields = sample_yields();
    return r;
}

std::vector<PulseYield> sample_yields() { return {{"2Y", 4.28, 0.02}, {"10Y", 4.42, -0.01}, {"30Y", 4.58, 0.01}}; }

double asset_stress(double change) {
    if (!std::isfinite(change)) return 30;
    // Example: a change of -2.0 gives 2.0 x 20 + 30 = 70. A NaN or infinite change returns the
    // neutral 30 above instead of reaching the clamp.
    return std::clamp(std::abs(change) * 20 + 30, 0.0, 100.0);
}

// Keys are matched exactly and in lower case, so "OIL" returns an empty view.
std::string_view asset_name(std::string_view key) {
    if (key == "oil") return "Crude Oil";
    if (key == "gold") return "Gold";
    if (key == "dxy" || key == "dxy_proxy") return "DXY Proxy (1/EUR-USD)";
    if (key == "us10y") return "10Y Yield";
    if (key == "jpy") return "Yen";
    if (key == "spx") return "S&P Futures";
    if (key == "vix") return "VIX";
    return {};
}

std::string_view event_icon(std::string_view name) {
    // The rules are tried top to bottom and the first match wins. "Core PCE Inflation" contains
    // "Inflation", so it gets the CPI pictogram and never reaches the PCE rule; reordering the
    // lines changes which icons events get.
    if (has(name, "FOMC") || has(name, "Fed")) return "🏛️";
    if (has(name, "CPI") || has(name, "Inflation")) return "📊";
    if (has(name, "BOJ")) return "🇯🇵";
    if (has(name, "ECB")) return "🇪🇺";
    if (has(name, "PCE")) return "📈";
    if (has(name, "NFP") || has(name, "Payroll")) return "👷";
    if (has(name, "GDP")) return "📉";
    if (has(name, "ISM")) return "🏭";
    if (has(name, "Retail")) return "🛒";
    if (has(name, "Jobless")) return "📋";
    if (has(name, "Options") || has(name, "Witching")) return "🔮";
    return "📅";
}

std::string_view event_impact(std::string_view risk) {
    // The comparison is exact and case-sensitive, so "High" or "CRITICAL" fall through to "low".
    if (risk == "critical" || risk == "high") return "high";
    if (risk == "medium") return "medium";
    return "low";
}

std::vector<PulseEvent> upcoming_events(std::vector<PulseEvent> events, Instant now, std::size_t limit) {
    std::vector<PulseEvent> out;
    for (auto& e : events) {
        // The limit is checked before each event, so a limit of 0 returns nothing, and once the
        // limit is reached the remaining events are not examined.
        if (out.size() >= limit) break;
        // An event timed exactly at `now` counts as passed. An event without a parsed time is
        // kept.
        if (e.at && *e.at <= now) continue;
        // `events` is taken by value, so the kept events can be moved out rather than copied.
        out.push_back(std::move(e));
    }
    return out;
}

// Compares whole calendar days only: today gives "Today", today + 1 gives "Tomorrow", and
// yesterday or two days ahead give nothing.
std::optional<std::string_view> relative_day(std::chrono::sys_days day, std::chrono::sys_days today) {
    if (day == today) return "Today";
    if (day == today + std::chrono::days{1}) return "Tomorrow";
    return std::nullopt;
}

PulseTone pressure_tone(double v) {
    // Same thresholds as pulse_score_tone but with the colours reversed: a gauge at 75 is red,
    // while a score of 75 is green.
    if (v >= 70) return PulseTone::red;
    if (v >= 40) return PulseTone::amber;
    return PulseTone::green;
}

PulseTone pulse_score_tone(double s) {
    if (s >= 70) return PulseTone::green;
    if (s >= 40) return PulseTone::amber;
    return PulseTone::red;
}

PulseBadge pulse_badge(double s) {
    // The badge's middle step starts at 50, not at the tone's 40. A score of 45 therefore draws an
    // amber circle but carries the red Risk-Off badge.
    if (s >= 70) return {"Risk-On: Favorable Conditions", PulseTone::green};
    if (s >= 50) return {"Neutral: Mixed Signals", PulseTone::amber};
    return {"Risk-Off: Elevated Volatility", PulseTone::red};
}

// Reads positions 0 and 1, not tenor names, so the 2Y yield has to come first and the 10Y second,
// and any third yield is ignored. With the sample yields the result is 4.42 - 4.28 = 0.14, the
// same as the short-list fallback.
std::optional<double> two_ten_spread(const std::vector<PulseYield>& y) {
    if (y.size() < 2) return 0.14;
    if (!y[0].rate || !y[1].rate) return std::nullopt;
    return *y[1].rate - *y[0].rate;
}

PulseTexts pulse_texts(const PulseRecord& r) {
    // A score of 50 or more picks the supportive paragraph, first bullet and insight; below 50
    // picks the defensive ones.
    const bool supportive = r.base_score >= 50;
    // A reading of 0 (or none) takes the default, as the panel always has.
    const auto stress_of = [&](std::string_view symbol, double fallback) {
        // The first asset whose symbol is exactly "VIX" or "DXY" and whose stress is non-zero
        // wins. The sample record has no "VIX" asset, so VIX always falls back to 30 there.
        for (const auto& a : r.assets)
            if (a.symbol == symbol && a.stress != 0) return a.stress;
        return fallback;
    };
    double geo = 40;
    // Unlike stress_of, this loop does not stop at a match, so the last non-zero "geo" spoke wins.
    for (const auto& s : r.spokes)
        if (s.id == "geo" && s.value != 0) geo = s.value;
    // Trace with the sample record: base 55 is supportive, VIX 30 (the fallback) gives
    // "contained", DXY 45 > 40 gives the strength bullet, and geo 50 is not above 50, so
    // geopolitics reads "contained".
    const double vix = stress_of("VIX", 30), dxy = stress_of("DXY", 35);
    PulseTexts t;
    t.paragraph = supportive ? "Markets showing resilience despite mixed macro signals. Liquidity conditions remain "
                               "supportive while central bank uncertainty persists. Focus on quality assets with "
                               "strong fundamentals."
                             : "Elevated macro stress detected. Bond volatility and currency pressures warrant "
                               "defensive positioning. Monitor central bank communications closely for policy shifts.";
    t.bullets = {supportive ? "Fed path remains data-dependent, markets pricing gradual cuts"
                            : "Fed uncertainty elevated, hawkish rhetoric weighing on risk assets",
                 vix > 50 ? "VIX elevated - expect higher intraday volatility"
                          : "VIX contained - favorable for risk positioning",
                 dxy > 40 ? "DXY Proxy strength pressuring EM and commodities"
                          : "DXY Proxy weakness supporting risk appetite",
                 geo > 50 ? "Geopolitical tensions require hedging consideration" : "Geopolitical risk contained for now"};
    t.insight = supportive ? "Current conditions favor tactical risk-on positioning with tight stops. Consider quality "
                             "growth names and crypto with strong momentum."
                           : "Defensive stance warranted. Focus on cash generation and hedge tail risks. Reduce "
                             "leverage until volatility subsides.";
    return t;
}

std::string indicator_name(std::string_view key) {
    if (key == "GDP_GROWTH" || key == "REAL_GDP") return "GDP Growth";
    if (key == "CPI") return "CPI (Inflation)";
    if (key == "INFLATION") return "Inflation";
    if (key == "UNEMPLOYMENT") return "Unemployment";
    if (key == "NONFARM_PAYROLLS" || key == "NONFARM_PAYROLL") return "Non-farm Payrolls";
    // An unknown key is shown as its own name, unchanged.
    return std::string(key);
}

std::string indicator_value(std::string_view key, double v) {
    if (key == "GDP_GROWTH" || key == "REAL_GDP" || key == "INFLATION" || key == "UNEMPLOYMENT")
        return fixed(v, 1) + "%";
    if (key == "CPI") return fixed(v, 1);
    // Payrolls are divided by 1000 before formatting: 1800 gives "1.8M". A key not listed gets two
    // decimals: 3.14159 gives "3.14".
    if (key == "NONFARM_PAYROLLS" || key == "NONFARM_PAYROLL") return fixed(v / 1000, 1) + "M";
    return fixed(v, 2);
}

int narrative_composite(double liquidity, double dollar_score, double breadth_score, double financial_stress) {
    // Missing or 0 inputs take their defaults before they get here; this is the plain mean.
    const double mean = (liquidity + (100 - dollar_score) + breadth_score + (100 - financial_stress)) / 4;
    // Halves round up, so 61.5 becomes 62, and the 61.25 above becomes 61.
    return static_cast<int>(std::floor(mean + 0.5));
}

std::string_view narrative_regime(int c) {
    // Each bound is inclusive: 70 is "Risk-On", 50 is "Caution", 49 is "Defensive".
    if (c >= 70) return "Risk-On";
    if (c >= 50) return "Caution";
    if (c >= 30) return "Defensive";
    return "Crisis";
}

std::string_view stress_words(double s) {
    // Both bounds are strict: 70 reads "Moderate" and 40 reads "Normal".
    if (s > 70) return "Elevated";
    if (s > 40) return "Moderate";
    return "Normal";
}

}  // namespace zv::analytics::macro
