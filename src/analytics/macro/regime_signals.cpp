/*
 * Reduces eight optional macro and sentiment readings to eight scored signals, an alignment share
 * and one of six regimes, each with the reader's wording attached. read_regime does all the work
 * in five fixed steps: defaults, per-signal rules, regime choice, optional demotion, and grouping.
 * The two static SignalTexts tables supply every name, meaning and description it uses, so a
 * reading built from either table keeps valid views for the life of the program. The arrays are
 * indexed by the underlying values of SignalId, SignalStatus and Regime, so the order of those
 * enums, the rows of the tables and the rows of the rules must stay in step.
 */
#include "analytics/macro/regime_signals.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics::macro {

namespace {

// Both readers share these names; their order follows SignalId.
constexpr std::array<std::string_view, signal_count> signal_names = {
    "Liquidity",     "Rates Stress",   "Dollar Pressure", "Energy/Inflation",
    "Credit Stress", "Market Breadth", "Volatility",      "Sentiment",
};

// An absent or non-finite reading takes its default; 0 stays 0.
double or_default(const std::optional<double>& v, double fallback) {
    // A NaN liquidity reading becomes 50, while a reading of 0 stays 0 and counts as very tight
    // liquidity.
    return v && std::isfinite(*v) ? *v : fallback;
}

// Display values are 0-100.
double display(double v) { return std::clamp(v, 0.0, 100.0); }

// Halves go up, as the figures are shown elsewhere (2.5 -> 3).
long long rounded(double v) { return static_cast<long long>(std::floor(v + 0.5)); }

SignalStatus status_of(bool bullish, bool bearish) {
    // Bullish is checked first. With the thresholds used in read_regime, a signal's bullish and
    // bearish tests never hold together, so the order only matters if those thresholds change.
    if (bullish) return SignalStatus::bullish;
    if (bearish) return SignalStatus::bearish;
    return SignalStatus::neutral;
}

// This relies on SignalStatus being declared as bullish, bearish, neutral, the same order as the
// columns of each `meanings` row.
std::size_t status_index(SignalStatus s) { return static_cast<std::size_t>(s); }

}  // namespace

// No clamping is applied, so a stress level of 150 gives 15, which then drives the rates signal
// below zero before display clamps it.
double stress_level_out_of_10(double stress_level) { return stress_level / 10.0; }

std::string_view status_name(SignalStatus status) {
    switch (status) {
        case SignalStatus::bullish:
            return "bullish";
        case SignalStatus::bearish:
            return "bearish";
        case SignalStatus::neutral:
            return "neutral";
    }
    // Reached only for a value outside the enumerators. The same holds for the fallbacks in
    // relevance_name and regime_name.
    return "neutral";
}

std::string_view relevance_name(Relevance relevance) {
    switch (relevance) {
        case Relevance::now:
            return "now";
        case Relevance::later:
            return "later";
        case Relevance::ignore:
            return "ignore";
    }
    return "ignore";
}

std::string_view regime_name(Regime regime) {
    switch (regime) {
        case Regime::high_volatility:
            return "High Volatility";
        case Regime::risk_on:
            return "Risk-On";
        case Regime::neutral_selective:
            return "Neutral / Selective";
        case Regime::trend_dominant:
            return "Trend-Dominant";
        case Regime::range_bound:
            return "Range-Bound";
        case Regime::risk_off:
            return "Risk-Off";
    }
    return "Risk-Off";
}

const SignalTexts& daily_brief_texts() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so the returned reference stays valid for the rest of the program. Regime descriptions are
    // listed in Regime order.
    static const SignalTexts texts{
        .names = signal_names,
        .description_prefixes = {"Global liquidity: ", "Rate stress: ", "Dollar pressure: ", "Energy inflation: ",
                                 "Credit stress: ", "Breadth: ", "Volatility: ", "Fear & Greed: "},
        .meanings = {{
            {"Abundant liquidity supports risk", "Tight liquidity conditions", "Balanced"},
            {"Low rate stress", "High rate stress", "Moderate"},
            {"Weak dollar supports assets", "Strong dollar headwind", "Neutral"},
            {"Low energy inflation", "High energy costs", "Manageable"},
            {"Low credit stress", "Elevated stress", "Stable"},
            {"Broad participation", "Narrow leadership", "Mixed"},
            {"Low VIX, calm markets", "Elevated VIX", "Normal levels"},
            {"Greed zone", "Fear zone", "Balanced"},
        }},
        .regime_descriptions = {"Elevated uncertainty — reduce size, favor quality",
                                "Strong alignment — favor growth exposure",
                                "Mixed signals — be selective, high conviction only", "Strong trends — follow momentum",
                                "Narrow range — favor mean reversion", "Defensive positioning warranted"},
        .regime_demotes_signals = false,
    };
    return texts;
}

const SignalTexts& macro_page_texts() {
    // Same layout as the daily brief's table, with longer wording and with the regime allowed to
    // demote signals.
    static const SignalTexts texts{
        .names = signal_names,
        .description_prefixes = {"Global liquidity score: ", "Rate stress inverted score: ",
                                 "Dollar pressure inverted score: ", "Energy inflation impulse inverted: ",
                                 "Credit stress inverted score: ", "Breadth score: ", "Volatility inverted score: ",
                                 "Fear & Greed score: "},
        .meanings = {{
            {"Abundant liquidity supports risk assets and growth",
             "Tight liquidity conditions - headwind for risk assets", "Liquidity conditions are balanced"},
            {"Low rate stress - favorable borrowing conditions", "High rate stress - tightening financial conditions",
             "Rate stress at moderate levels"},
            {"Weak dollar supports international and commodities", "Strong dollar pressures earnings and EM assets",
             "Dollar impact is neutral"},
            {"Low energy inflation - supports consumer spending", "High energy costs impacting margins and consumers",
             "Energy inflation at manageable levels"},
            {"Low credit stress - healthy corporate conditions", "Elevated credit stress - watch for defaults",
             "Credit conditions are stable"},
            {"Broad participation - healthy market structure", "Narrow leadership - rally may be fragile",
             "Market breadth is mixed"},
            {"Low VIX - calm markets favor trend following", "Elevated VIX - reduce size, expect whipsaws",
             "Volatility at normal levels"},
            {"Greed zone - momentum strong but watch for extremes", "Fear zone - potential contrarian buy opportunity",
             "Sentiment balanced - no extremes"},
        }},
        .regime_descriptions = {"Elevated uncertainty - reduce position sizes, favor quality",
                                "Strong alignment across indicators - favor growth exposure",
                                "Mixed signals - be selective, focus on highest conviction ideas",
                                "Strong trends in play - follow momentum, reduce mean reversion",
                                "Narrow range environment - favor mean reversion, reduce trend following",
                                "Defensive positioning warranted - prioritize capital preservation"},
        .regime_demotes_signals = true,
    };
    return texts;
}

RegimeReading read_regime(const RegimeInputs& in, const SignalTexts& texts) {
    // Step 1: the readings, with their defaults.
    const double L = or_default(in.liquidity_score, 50);
    // The stress level is converted to a scale out of ten before the rules run, so 40 becomes 4.0.
    // The rates thresholds 3, 5 and 7 therefore mean 30, 50 and 70 on the 0-100 scale.
    const double S = stress_level_out_of_10(or_default(in.stress_level, 50));
    const double D = or_default(in.dollar_score, 50);
    const double E = or_default(in.inflation_impulse, 50);
    const double C = or_default(in.financial_stress_index, 50);
    const double B = or_default(in.breadth_score, 50);
    // The VIX defaults to 20 in index points, not on a 0-100 scale like the other readings.
    const double V = or_default(in.vix, 20);
    const double F = or_default(in.fear_greed, 50);

    // Step 2: each signal's value, alignment, status and relevance.
    struct Rule {
        double value;
        bool aligned, bullish, bearish;
        Relevance relevance;
    };
    // Each row holds value, aligned, bullish, bearish and relevance. Rates, dollar, energy, credit
    // and volatility are inverted so that a higher value is friendlier to risk. Volatility is
    // doubled, so a VIX of 18 gives 64. Sentiment counts as aligned only strictly between 40 and
    // 75, so extreme greed at 80 is bullish yet not aligned. The dollar signal's relevance depends
    // on the VIX, not on the dollar reading.
    const std::array<Rule, signal_count> rules = {{
        {L, L > 50, L > 60, L < 40, Relevance::now},
        {100 - 10 * S, S < 5, S < 3, S > 7, Relevance::now},
        {100 - D, D < 50, D < 40, D > 60, V > 25 ? Relevance::now : Relevance::later},
        {100 - E, E < 50, E < 40, E > 60, Relevance::later},
        {100 - C, C < 50, C < 30, C > 60, Relevance::now},
        {B, B > 50, B > 60, B < 40, Relevance::now},
        {100 - 2 * V, V < 20, V < 15, V > 25,
         V > 30 ? Relevance::now : (V > 20 ? Relevance::later : Relevance::ignore)},
        {F, F > 40 && F < 75, F > 60, F < 30, (F < 25 || F > 75) ? Relevance::now : Relevance::later},
    }};

    RegimeReading out;
    for (std::size_t i = 0; i < signal_count; ++i) {
        const Rule& r = rules[i];
        Signal& s = out.signals[i];
        s.id = static_cast<SignalId>(i);
        s.name = texts.names[i];
        // Only the displayed value is clamped; alignment and status come from the raw readings.
        // For example, a VIX of 55 gives 100 - 110 = -10, which is shown as 0.
        s.value = display(r.value);
        s.aligned = r.aligned;
        s.status = status_of(r.bullish, r.bearish);
        s.relevance = r.relevance;
        // With the macro page's texts and a stress level of 40, this gives "Rates Stress inverted
        // score: 60/100"; the rounding is applied to the clamped value.
        s.description = std::string(texts.description_prefixes[i]) + std::to_string(rounded(s.value)) + "/100";
        s.meaning = texts.meanings[i][status_index(s.status)];
        if (s.aligned) ++out.aligned_count;
    }
    // With eight signals the share moves in steps of 12.5, so six aligned signals reach the 75
    // needed for Risk-On.
    out.alignment_percentage = static_cast<double>(out.aligned_count) / static_cast<double>(signal_count) * 100.0;

    // Step 3: the regime, the first rule that holds.
    const double A = out.alignment_percentage;
    // Trace of the inputs liquidity 62, stress 40 (4.0) and VIX 18, with the rest at their
    // defaults: liquidity, rates, volatility and sentiment align, which is 4 of 8, or 50%, giving
    // Neutral / Selective. A VIX above 30 wins even when every signal aligns.
    if (V > 30)
        out.regime = Regime::high_volatility;
    else if (A >= 75)
        out.regime = Regime::risk_on;
    else if (A >= 50)
        out.regime = Regime::neutral_selective;
    else if (B > 60 && V < 18)
        out.regime = Regime::trend_dominant;
    else if (B < 40 && V < 20)
        out.regime = Regime::range_bound;
    else
        out.regime = Regime::risk_off;
    out.regime_name = regime_name(out.regime);
    // The description is picked by the Regime's underlying value, so regime_descriptions must keep
    // the enum's order.
    out.regime_description = texts.regime_descriptions[static_cast<std::size_t>(out.regime)];

    // Step 4: what the regime makes irrelevant, for readers that apply it.
    if (texts.regime_demotes_signals) {
        auto& breadth = out.signals[static_cast<std::size_t>(SignalId::market_breadth)];
        auto& sentiment = out.signals[static_cast<std::size_t>(SignalId::sentiment)];
        if (out.regime == Regime::range_bound) breadth.relevance = Relevance::ignore;
        // Only a neutral sentiment is demoted; a bullish or bearish sentiment keeps its relevance
        // under Trend-Dominant.
        if (out.regime == Regime::trend_dominant && sentiment.status == SignalStatus::neutral)
            sentiment.relevance = Relevance::ignore;
    }

    // Step 5: the groups, in fixed order.
    for (std::size_t i = 0; i < signal_count; ++i) {
        // Indices are pushed in ascending order within each group. In the trace above this gives
        // now 0, 1, 4, 5; later 2, 3, 7; and ignore 6.
        switch (out.signals[i].relevance) {
            case Relevance::now:
                out.matters_now.push_back(i);
                break;
            case Relevance::later:
                out.matters_later.push_back(i);
                break;
            case Relevance::ignore:
                out.ignore.push_back(i);
                break;
        }
    }
    return out;
}

}  // namespace zv::analytics::macro
