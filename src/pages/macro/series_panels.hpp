// The macro page's seven series panels, rendered from plain models (no I/O): "Global
// Liquidity Pulse", "Rates & Yield Curve Stress", "Dollar Risk Barometer", "Energy &
// Inflation Shock Monitor", "Credit Stress & Systemic Risk", "Global Equity Risk Breadth" and
// "Volatility Regime & Tail-Risk". Each says where its figures come from: the vendors' live
// figures, the demo market's, or the panel's own sample record (marked as a sample, and never
// raising an alarm); series that are generated rather than read are marked too.
//
//   LiquidityModel m = read_liquidity(loader->state(), backend_source, seeds);
//   Html panel = render_liquidity_panel(m, render_liquidity_ring(m));
//   Html rates = render_rates_panel(read_rates(rates_loader->state(), backend_source));
#pragma once

#include "analytics/macro/series_panels.hpp"
#include "app/data/macro_loaders.hpp"
#include "app/frame/header_status.hpp"
#include "app/ui/html.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::macro {

/// Where a series panel's figures come from.
enum class SeriesSource {
    live,    ///< the vendors' reading
    demo,    ///< the demo market's reading
    sample,  ///< no reading: the panel's fixed sample record
};

/// What every series panel shows about its loader.
struct SeriesStatus {
    bool loading = true;
    SeriesSource source = SeriesSource::sample;
    bool from_cache = false;
    std::optional<std::string> error;  ///< the loader's last failure (the last good reading stays)
};

/// A history point as charted: a label and up to two values (a missing one is a gap).
struct ChartPoint {
    std::string label;
    std::optional<double> first;
    std::optional<double> second;
};

/// Seeds for the series a panel draws itself; fixed for the panel's life, so a redraw shows
/// the same series.
struct SampleSeeds {
    std::uint64_t liquidity = 1, energy = 2, credit = 3, breadth = 4, volatility = 5, dollar = 6;
};

// --- Liquidity ---

struct LiquidityCard {
    std::string key;
    std::string label;
    std::optional<double> value;   ///< percent
    std::optional<double> change;  ///< percent
    std::string impact;            ///< "positive", "negative", "neutral"
    std::string icon;
};

struct LiquidityModel {
    SeriesStatus status;
    double score = 50;
    std::string regime = "neutral";
    std::vector<LiquidityCard> cards;
    bool sample_cards = false;  ///< the reading had no metrics: the four sample cards
    std::string last_updated;   ///< ISO time of the reading
    std::vector<analytics::macro::ImpulsePoint> impulse;  ///< generated, never read
};
[[nodiscard]] LiquidityModel read_liquidity(const app::LoaderState& state, app::MarketSource backend,
                                            const SampleSeeds& seeds);
[[nodiscard]] app::Html render_liquidity_panel(const LiquidityModel& m, app::Html ring);
/// The score ring with the score in its centre, which the page counts up from 0 when the
/// score first shows or changes (60 steps of 25 ms, each step rounded to the nearest whole).
[[nodiscard]] app::Html render_liquidity_ring(const LiquidityModel& m);

// --- Rates ---

struct RatesModel {
    SeriesStatus status;
    std::optional<double> spread, real_yield, term_premium, move_index, stress_level;
    bool warning = false;
    bool sample_metrics = false;
    std::vector<ChartPoint> curve;  ///< yield by maturity label
    bool sample_curve = false;
    std::vector<ChartPoint> history;  ///< spread by date
    bool sample_history = false;
};
[[nodiscard]] RatesModel read_rates(const app::LoaderState& state, app::MarketSource backend);
[[nodiscard]] app::Html render_rates_panel(const RatesModel& m);

// --- Dollar ---

struct DollarComponent {
    std::string label;
    std::optional<double> value, change;
    double score = 50;
    double weight = 0;
};

struct DollarStat {
    std::string key;  ///< audjpy, basisSwap, emBasket, usdjpy
    double value = 0;
    double change = 0;
};

struct DollarModel {
    SeriesStatus status;
    double risk_score = 50;
    std::string regime = "neutral";
    double dxy_proxy = 0.96;
    double dxy_change = 0;
    std::vector<DollarComponent> components;
    std::vector<DollarStat> stats;
    std::vector<ChartPoint> trend;  ///< dxyProxy by day "1".."30"
    bool sample_trend = false;
    bool patched = false;       ///< some figures of the answer were missing and took the sample's
    std::string last_updated;  ///< ISO time
};
/// From the dollar risk reader's state (`data` the answer of fetch-macro-risk-score).
[[nodiscard]] DollarModel read_dollar(const app::LoaderState& state, app::MarketSource backend,
                                      const SampleSeeds& seeds);
[[nodiscard]] app::Html render_dollar_panel(const DollarModel& m, app::Html ring);
/// The same for the dollar risk score, its steps rounded down.
[[nodiscard]] app::Html render_dollar_ring(const DollarModel& m);

// --- Energy ---

struct EnergyModel {
    SeriesStatus status;
    std::optional<double> oil_price, oil_change, oil_volatility, gas_price, gas_change, shipping, shipping_change;
    std::string supply_level;
    std::vector<std::string> flags;
    std::optional<double> impulse, shock;
    std::vector<ChartPoint> history;  ///< price, volatility
    bool sample_history = false;
};
[[nodiscard]] EnergyModel read_energy(const app::LoaderState& state, app::MarketSource backend,
                                      const SampleSeeds& seeds, std::chrono::sys_days today);
[[nodiscard]] app::Html render_energy_panel(const EnergyModel& m);

// --- Credit ---

struct CreditModel {
    SeriesStatus status;
    std::optional<double> hy, ig, sofr_ois, bank_cds, bank_index, bank_change, repo, stress_index;
    std::string systemic;
    std::vector<ChartPoint> history;  ///< stress
    bool sample_history = false;
};
[[nodiscard]] CreditModel read_credit(const app::LoaderState& state, app::MarketSource backend,
                                      const SampleSeeds& seeds, std::chrono::sys_days today);
[[nodiscard]] app::Html render_credit_panel(const CreditModel& m);

// --- Breadth ---

struct SectorRow {
    std::string sector;
    double participation = 0;
    std::string trend;
};

struct BreadthModel {
    SeriesStatus status;
    std::optional<double> above50, above200, advance_decline, ew_divergence, score;
    std::string confidence;
    std::vector<SectorRow> sectors;
    std::vector<ChartPoint> history;  ///< score, ma50
    bool sample_history = false;
};
[[nodiscard]] BreadthModel read_breadth(const app::LoaderState& state, app::MarketSource backend,
                                        const SampleSeeds& seeds, std::chrono::sys_days today);
[[nodiscard]] app::Html render_breadth_panel(const BreadthModel& m);

// --- Volatility ---

struct VolatilityModel {
    SeriesStatus status;
    std::optional<double> vix, vix_change, vvix, skew, correlation, tail_risk;
    std::string regime;
    std::vector<ChartPoint> history;  ///< vix, vvix
    bool sample_history = false;
};
[[nodiscard]] VolatilityModel read_volatility(const app::LoaderState& state, app::MarketSource backend,
                                              const SampleSeeds& seeds, std::chrono::sys_days today);
[[nodiscard]] app::Html render_volatility_panel(const VolatilityModel& m);

}  // namespace zv::pages::macro
