// The series panels' models from their loaders' readings, with each panel's fixed sample
// record (and generated sample series) where a reading has nothing to show.
#include "pages/macro/series_panels.hpp"

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <array>
#include <cstdio>

namespace zv::pages::macro {

namespace json = boost::json;
namespace am = analytics::macro;
using base::json_member;
using base::json_number;
using base::json_text;

namespace {

// Builds the status every panel shows. The loader's loading flag and last error are copied
// whatever the reading holds. Source and cache flags are set only for an object reading, so a
// missing or malformed reading leaves the source at sample and from_cache false.
SeriesStatus status_of(const app::LoaderState& s, const json::value& reading, app::MarketSource backend) {
    SeriesStatus st{.loading = s.loading, .error = s.error};
    if (!reading.is_object()) return st;  // no reading: the sample record
    // Any market source other than demo counts as live, so a panel's source is only ever live,
    // demo or sample.
    st.source = app::source_of(reading, backend) == app::MarketSource::demo ? SeriesSource::demo : SeriesSource::live;
    // Either cache flag is enough: a reading with "cached": true and no "fromCache" still shows as
    // cached.
    st.from_cache =
        base::json_bool(reading, "fromCache").value_or(false) || base::json_bool(reading, "cached").value_or(false);
    return st;
}

// Formats a calendar day by passing its milliseconds since the epoch to the shared short month-day
// formatter, the same one used for generated sample points.
std::string day_label(std::chrono::sys_days d) {
    return format::short_month_day(base::WallTime(std::chrono::duration_cast<base::Millis>(d.time_since_epoch())));
}

// "2026-03-04" (or a full ISO time) reads "Mar 4"; any other label is kept as it came.
std::string date_label(const json::value& point) {
    const std::string text = json_text(point, "date").value_or("");
    int y = 0;
    unsigned m = 0, d = 0;
    // The ten-character minimum keeps a short text such as "2026-3-4" from being taken as a date.
    // For "2026-03-04T09:30:00Z" the scan reads only the year, month and day and ignores the rest.
    if (text.size() >= 10 && std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) == 3) {
        const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
        // ok() rejects impossible days such as "2026-02-30", which then fall through and keep
        // their raw text.
        if (ymd.ok()) return day_label(std::chrono::sys_days{ymd});
    }
    return text;
}

// Returns the array only if it has at least one element. An empty list is therefore treated like
// an absent one, and each reader falls back to its sample there.
const json::array* list_at(const json::value& v, std::string_view key) {
    const auto* m = json_member(v, key);
    return m && m->is_array() && !m->as_array().empty() ? &m->as_array() : nullptr;
}

// Reads a field of a nested object, e.g. ("oil", "price") from {"oil": {"price": 78}}; an absent
// outer object gives nullopt.
std::optional<double> number_in(const json::value& v, std::string_view object, std::string_view key) {
    const auto* o = json_member(v, object);
    return o ? json_number(*o, key) : std::nullopt;
}

std::vector<ChartPoint> sample_points(const std::vector<am::SamplePoint>& points) {
    std::vector<ChartPoint> out;
    for (const auto& p : points) out.push_back({day_label(p.day), p.first, p.second});
    return out;
}

// A history read from the reading's list: the date label and up to two named fields.
std::vector<ChartPoint> read_points(const json::array& list, std::string_view first, std::string_view second = {}) {
    std::vector<ChartPoint> out;
    for (const auto& p : list) {
        // Entries that are not objects are dropped rather than shown as gaps, so the chart may
        // hold fewer points than the list.
        if (!p.is_object()) continue;
        // With no second field name the second value is always empty, which gives a one-series
        // chart.
        out.push_back({date_label(p), json_number(p, first),
                       second.empty() ? std::nullopt : json_number(p, second)});
    }
    return out;
}

}  // namespace

// --- Liquidity ---

LiquidityModel read_liquidity(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds) {
    LiquidityModel m;
    m.status = status_of(state, state.data, backend);
    // The impulse series is always generated from the seed, even when a live reading is present.
    // The same seed gives the same series on every redraw.
    m.impulse = am::liquidity_impulse_series(seeds.liquidity);
    const json::value& r = state.data;
    if (r.is_object()) {
        // A missing score or regime falls back to 50 and "neutral", the model's own defaults.
        m.score = json_number(r, "liquidityScore").value_or(50);
        m.regime = json_text(r, "regime").value_or("neutral");
        m.last_updated = json_text(r, "lastUpdated").value_or("");
        if (const auto* metrics = list_at(r, "metrics")) {
            for (const auto& x : *metrics) {
                if (!x.is_object()) continue;
                // A metric's percentChange becomes the card's value, and its change becomes the
                // card's change.
                m.cards.push_back({.key = json_text(x, "key").value_or(""),
                                   .label = json_text(x, "label").value_or(""),
                                   .value = json_number(x, "percentChange"),
                                   .change = json_number(x, "change"),
                                   .impact = json_text(x, "impact").value_or("neutral"),
                                   .icon = json_text(x, "icon").value_or("Activity")});
            }
        }
    }
    // Reached when there is no reading, when there is no metrics list, or when none of its entries
    // were objects. The flag lets the panel mark the cards as a sample.
    if (m.cards.empty()) {
        // The sample cards (their figures are percentages, as the cards say).
        m.sample_cards = true;
        m.cards = {{"fed", "Fed Balance Sheet", -2.1, -0.3, "negative", "Landmark"},
                   {"rrp", "RRP Usage", -15.2, -8.1, "negative", "PiggyBank"},
                   {"tga", "Treasury TGA", 3.2, 1.1, "positive", "Banknote"},
                   {"m2", "M2 Money Supply", 4.5, 0.8, "positive", "Globe"}};
    }
    return m;
}

// --- Rates ---

RatesModel read_rates(const app::LoaderState& state, app::MarketSource backend) {
    RatesModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    // The sample metrics are used only when "metrics" is not an object. A present object with
    // missing fields leaves those fields empty; it does not fill them from the sample.
    const auto* metrics = json_member(r, "metrics");
    if (metrics && metrics->is_object()) {
        m.spread = json_number(*metrics, "spread2Y10Y");
        m.real_yield = json_number(*metrics, "realYield10Y");
        m.term_premium = json_number(*metrics, "termPremium");
        m.move_index = json_number(*metrics, "moveIndex");
        m.stress_level = json_number(*metrics, "stressLevel");
        m.warning = base::json_bool(*metrics, "warning").value_or(false);
    } else {
        m.sample_metrics = true;
        m.spread = -0.42;
        m.real_yield = 2.15;
        m.term_premium = 0.35;
        m.move_index = 118;
        m.stress_level = 62;
        m.warning = true;
    }
    if (const auto* curve = list_at(r, "yieldCurve")) {
        // Each point by its own maturity label; a point without a yield is a gap, not a guess.
        for (const auto& p : *curve)
            if (p.is_object()) m.curve.push_back({json_text(p, "maturity").value_or("—"), json_number(p, "yield"), {}});
    } else {
        // The curve and the history fall back independently of the metrics, so one reading can mix
        // read metrics with a sample curve.
        m.sample_curve = true;
        const std::pair<const char*, double> sample[] = {{"1M", 5.33}, {"3M", 5.28}, {"6M", 5.15}, {"1Y", 4.85},
                                                         {"2Y", 4.42}, {"5Y", 4.15}, {"10Y", 4.28}, {"30Y", 4.45}};
        for (const auto& [maturity, y] : sample) m.curve.push_back({maturity, y, {}});
    }
    if (const auto* history = list_at(r, "historicalSpread")) {
        m.history = read_points(*history, "spread");
    } else {
        // The sample history is labelled by month names, not by dates.
        m.sample_history = true;
        const std::pair<const char*, double> sample[] = {{"Jan", -0.78}, {"Feb", -0.82}, {"Mar", -0.65},
                                                         {"Apr", -0.55}, {"May", -0.48}, {"Jun", -0.42}};
        for (const auto& [month, s] : sample) m.history.push_back({month, s, {}});
    }
    return m;
}

// --- Dollar ---

namespace {

// A known component's sample label, value, score and weight. These fill the whole list when
// components are absent, and single missing figures of a known key.
struct SampleComponent {
    const char* key;
    const char* label;
    double value, score, weight;
};
constexpr std::array<SampleComponent, 4> sample_components = {{{"dollarStrength", "Dollar Strength", 0.96, 50, 40},
                                                               {"growthRisk", "Risk Gauge", 97, 50, 30},
                                                               {"emStress", "EM Basket", 14, 50, 20},
                                                               {"liquidity", "Basis Swap", 5, 50, 10}}};
// The four stats that are always shown, in this order, each with its sample value.
constexpr std::array<std::pair<const char*, double>, 4> sample_stats = {
    {{"audjpy", 97}, {"basisSwap", 5}, {"emBasket", 14}, {"usdjpy", 156}}};

}  // namespace

DollarModel read_dollar(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds) {
    DollarModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    // Without an object reading, every figure below is the sample's and patched stays false, since
    // there was no answer to patch.
    const bool answered = r.is_object();
    // A figure of the answer that is not a number takes the sample's, and the panel says so.
    const auto figure = [&](const json::value& v, std::string_view key, double sample) {
        // The lambda captures m by reference, so any figure it replaces sets patched on the model
        // being built.
        if (!answered) return sample;
        if (const auto n = json_number(v, key, base::NumberText::accept)) return *n;
        m.patched = true;
        return sample;
    };
    // Example: an answer with {"riskScore": "high"} gives risk_score 50 and sets patched.
    m.risk_score = figure(r, "riskScore", 50);
    m.regime = answered ? json_text(r, "regime").value_or("neutral") : "neutral";
    m.dxy_proxy = figure(r, "dxyProxy", 0.96);
    m.dxy_change = figure(r, "dxyProxyChange", 0);
    m.last_updated = answered ? json_text(r, "lastUpdated").value_or("") : "";

    // Components come from an object keyed by component name. An absent, non-object or empty one
    // gives way to the four sample components.
    const auto* components = json_member(r, "components");
    if (components && components->is_object() && !components->as_object().empty()) {
        // An unknown key still becomes a component: its key is the label, and 0 is used for a
        // missing value or weight.
        for (const auto& [key, c] : components->as_object()) {
            const SampleComponent* sample = nullptr;
            for (const auto& s : sample_components)
                if (key == s.key) sample = &s;
            // Example: "emStress" with only {"score": 70} gets label "EM Basket", value 14, change
            // 0, score 70 and weight 20, and marks the model patched.
            m.components.push_back({.label = json_text(c, "label").value_or(sample ? sample->label : std::string(key)),
                                    .value = figure(c, "value", sample ? sample->value : 0),
                                    .change = figure(c, "change", 0),
                                    .score = figure(c, "score", 50),
                                    .weight = figure(c, "weight", sample ? sample->weight : 0)});
        }
    } else {
        // Only an answer that lacked components counts as patched; with no answer, the sample
        // components are simply the sample record.
        if (answered) m.patched = true;
        for (const auto& s : sample_components) m.components.push_back({s.label, s.value, 0, s.score, s.weight});
    }

    const auto* stats = json_member(r, "stats");
    // The stats list always has exactly these four entries; other stats in the answer are ignored.
    for (const auto& [key, sample] : sample_stats) {
        const auto* stat = stats ? json_member(*stats, key) : nullptr;
        if (answered && !stat) m.patched = true;
        // A missing stat is read from a null value, which holds no number, so figure returns the
        // sample for it.
        const json::value empty;
        m.stats.push_back({key, figure(stat ? *stat : empty, "value", sample),
                           figure(stat ? *stat : empty, "change24h", 0)});
    }

    if (const auto* trend = answered ? list_at(r, "trendData") : nullptr) {
        int n = 0;
        for (const auto& p : *trend) {
            // n counts every entry, skipped ones too. A point without a day is therefore labelled
            // by its 1-based position: the third entry gets "3" even if the second was dropped.
            ++n;
            if (!p.is_object()) continue;
            m.trend.push_back({base::json_text_loose(p, "day").value_or(std::to_string(n)), json_number(p, "dxyProxy"), {}});
        }
    } else {
        // The generated trend is labelled "1", "2", ... in order.
        m.sample_trend = true;
        int day = 0;
        for (double v : am::dollar_sample_trend(seeds.dollar)) m.trend.push_back({std::to_string(++day), v, {}});
    }
    return m;
}

// --- Energy ---

EnergyModel read_energy(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds,
                        std::chrono::sys_days today) {
    EnergyModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    // With a reading, each figure the reading lacks stays empty. The fixed sample figures are used
    // only when there is no reading at all.
    if (r.is_object()) {
        m.oil_price = number_in(r, "oil", "price");
        m.oil_change = number_in(r, "oil", "change");
        m.oil_volatility = number_in(r, "oil", "volatility");
        m.gas_price = number_in(r, "natGas", "price");
        m.gas_change = number_in(r, "natGas", "change");
        m.shipping = number_in(r, "shipping", "index");
        m.shipping_change = number_in(r, "shipping", "change");
        if (const auto* risk = json_member(r, "supplyRisk")) {
            m.supply_level = json_text(*risk, "level").value_or("");
            // Only string flags are kept; other entries are skipped.
            if (const auto* flags = json_member(*risk, "flags"); flags && flags->is_array())
                for (const auto& f : flags->as_array())
                    if (f.is_string()) m.flags.emplace_back(f.as_string());
        }
        m.impulse = json_number(r, "inflationImpulse");
        m.shock = json_number(r, "supplyShockProb");
        if (const auto* h = list_at(r, "oilHistory")) m.history = read_points(*h, "price", "volatility");
    } else {
        m.oil_price = 78.45, m.oil_change = 2.3, m.oil_volatility = 24.5;
        m.gas_price = 2.89, m.gas_change = -1.2;
        m.shipping = 1845, m.shipping_change = 5.8;
        m.supply_level = "Elevated";
        m.flags = {"Middle East tensions", "OPEC+ cuts", "Refinery maintenance"};
        m.impulse = 68, m.shock = 42;
    }
    // The history falls back on its own. A live reading without a usable oilHistory still gets a
    // generated series, and sample_history lets the panel mark it.
    if (m.history.empty()) {
        m.sample_history = true;
        // The generator takes today as well as the seed, so the labels depend on the date as well
        // as the seed.
        m.history = sample_points(am::energy_sample_series(seeds.energy, today));
    }
    return m;
}

// --- Credit ---

CreditModel read_credit(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds,
                        std::chrono::sys_days today) {
    CreditModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    // Read fields may stay empty; the fixed sample record applies only when there is no reading.
    if (r.is_object()) {
        m.hy = json_number(r, "hySpread");
        m.ig = json_number(r, "igSpread");
        m.sofr_ois = json_number(r, "sofrOis");
        m.bank_cds = json_number(r, "bankCds");
        m.bank_index = json_number(r, "regionalBankIndex");
        m.bank_change = json_number(r, "regionalBankChange");
        m.repo = json_number(r, "repoStress");
        m.stress_index = json_number(r, "financialStressIndex");
        m.systemic = json_text(r, "systemicRisk").value_or("");
        // Stress history has one series: each point's "stress" becomes its first value.
        if (const auto* h = list_at(r, "stressHistory")) m.history = read_points(*h, "stress");
    } else {
        m.hy = 385, m.ig = 112, m.sofr_ois = 8.5, m.bank_cds = 78;
        m.bank_index = 94.2, m.bank_change = -2.4, m.repo = 22, m.stress_index = 42;
        m.systemic = "Rising";
    }
    if (m.history.empty()) {
        m.sample_history = true;
        m.history = sample_points(am::credit_sample_series(seeds.credit, today));
    }
    return m;
}

// --- Breadth ---

BreadthModel read_breadth(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds,
                          std::chrono::sys_days today) {
    BreadthModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    if (r.is_object()) {
        m.above50 = json_number(r, "above50MA");
        m.above200 = json_number(r, "above200MA");
        m.advance_decline = json_number(r, "advanceDecline");
        m.ew_divergence = json_number(r, "ewCapDivergence");
        m.score = json_number(r, "breadthScore");
        m.confidence = json_text(r, "bullConfidence").value_or("");
        // A sector missing its name, participation or trend gets "—", 0 or "flat" for that field.
        if (const auto* sectors = list_at(r, "sectorData"))
            for (const auto& s : *sectors)
                if (s.is_object())
                    m.sectors.push_back({json_text(s, "sector").value_or("—"),
                                         json_number(s, "participation").value_or(0),
                                         json_text(s, "trend").value_or("flat")});
        if (const auto* h = list_at(r, "breadthHistory")) m.history = read_points(*h, "score", "ma50");
    } else {
        // The eight-sector sample is used only when there is no reading. A reading without
        // sectorData leaves the sector list empty.
        m.above50 = 58, m.above200 = 52, m.advance_decline = 1.24, m.ew_divergence = -3.2, m.score = 62;
        m.confidence = "Moderate";
        m.sectors = {{"Tech", 78, "up"},   {"Fin", 62, "up"},   {"Health", 55, "flat"}, {"Energy", 48, "down"},
                     {"Cons", 52, "flat"}, {"Indus", 58, "up"}, {"Utils", 42, "down"},  {"Mats", 45, "down"}};
    }
    if (m.history.empty()) {
        m.sample_history = true;
        // Each panel has its own seed, so this series differs from the other panels' series but
        // stays the same across redraws.
        m.history = sample_points(am::breadth_sample_series(seeds.breadth, today));
    }
    return m;
}

// --- Volatility ---

VolatilityModel read_volatility(const app::LoaderState& state, app::MarketSource backend, const SampleSeeds& seeds,
                                std::chrono::sys_days today) {
    VolatilityModel m;
    const json::value& r = state.data;
    m.status = status_of(state, r, backend);
    if (r.is_object()) {
        m.vix = json_number(r, "vix");
        m.vix_change = json_number(r, "vixChange");
        m.vvix = json_number(r, "vvix");
        m.skew = json_number(r, "skew");
        m.correlation = json_number(r, "correlation");
        m.tail_risk = json_number(r, "tailRiskProb");
        m.regime = json_text(r, "regime").value_or("");
        // Each history point carries vix as its first value and vvix as its second.
        if (const auto* h = list_at(r, "vixHistory")) m.history = read_points(*h, "vix", "vvix");
    } else {
        m.vix = 18.5, m.vix_change = 2.3, m.vvix = 92, m.skew = 138, m.correlation = 0.42, m.tail_risk = 28;
        m.regime = "Normal";
    }
    // As in the other readers, an empty history is replaced by a generated one, whatever the
    // source.
    if (m.history.empty()) {
        m.sample_history = true;
        m.history = sample_points(am::volatility_sample_series(seeds.volatility, today));
    }
    return m;
}

}  // namespace zv::pages::macro
