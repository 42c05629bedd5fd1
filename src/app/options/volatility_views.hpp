// The loaders of the options page's volatility and positioning views, and the records they
// read from the answers: the volatility surface and the gamma exposure (query cache, with
// the local model when the call fails, marked `model`), the open-interest heatmap (query
// cache through the authorised caller, refreshed every minute) and the put/call trend
// (panel state, fetched on symbol or mode change; an older answer never replaces a newer).
//
//   auto surface = cache.observe(vol_surface_query(data, random, "SPY"), on_change);
//   if (auto s = surface_from_json(surface->state().data)) draw(s->surface, s->model);
//   PutCallTrendLoader trend(backend, [&] { view.refresh("options-pc-trend"); });
//   trend.fetch("SPY", PutCallMode::equity);
#pragma once

#include "analytics/options/volatility_model.hpp"
#include "app/data/query_cache.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {
class Random;
}

namespace zv::app {
class BackendClient;
class DataServices;
}  // namespace zv::app

namespace zv::app::options {

namespace vol = analytics::volatility;

// --- Volatility surface ---

struct SurfaceRecord {
    std::string symbol;
    vol::VolSurface surface;  ///< rows and columns checked against tenors and strikes
    bool model = false;       ///< the local model stands in for a failed call
    bool demo = false;        ///< the demo market answered
};

/// Key "vol-surface", symbol; fresh 60 s. A failed call gives the local model.
[[nodiscard]] QueryOptions vol_surface_query(DataServices& data, std::string symbol);
/// The query's data as a surface; none for no data. A spot or ATM strike that is missing,
/// zero or not finite reads 0 (unknown); a row that does not match the strikes is dropped.
[[nodiscard]] std::optional<SurfaceRecord> surface_from_json(const boost::json::value& data);
/// The local model in the answer's form, marked "model".
[[nodiscard]] boost::json::value surface_to_json(std::string_view symbol, const vol::VolSurface& s);

// --- Gamma exposure ---

struct GammaRecord {
    std::string symbol;
    double spot = 0;  ///< 0: unknown
    std::vector<vol::StrikeExposure> strikes;
    /// The answer's total, regime, walls and pressure; a missing total (or one that is not
    /// a number) is the sum of the strikes, and its regime and pressure follow from it.
    vol::GexLevels levels;
    std::optional<double> zero_gamma;
    std::vector<vol::PricePoint> price_history;
    bool model = false;
    bool demo = false;
};

/// Key "gamma-exposure", symbol; fresh 60 s. A failed call gives the local model.
[[nodiscard]] QueryOptions gamma_exposure_query(DataServices& data, base::Random& random, std::string symbol);
[[nodiscard]] std::optional<GammaRecord> gamma_from_json(const boost::json::value& data);
[[nodiscard]] boost::json::value gamma_to_json(const vol::GammaModel& g);

// --- Open-interest heatmap ---

enum class HeatmapView { calls, puts, total };
enum class HeatmapData { open_interest, volume };
[[nodiscard]] std::string_view heatmap_view_key(HeatmapView v);  ///< "calls", "puts", "total"
[[nodiscard]] std::optional<HeatmapView> heatmap_view_from_key(std::string_view key);

struct HeatmapRequest {
    std::string symbol;
    HeatmapView view = HeatmapView::total;
    HeatmapData kind = HeatmapData::open_interest;
    bool otm_only = false;
};

struct HeatCell {
    std::string expiration;
    double strike = 0;
    double value = 0;  ///< a value that is not a finite number, or below 0, reads 0
    bool atm = false, otm = false;
    double call_oi = 0, put_oi = 0, call_volume = 0, put_volume = 0;
    double call_delta = 0, call_gamma = 0, put_delta = 0, put_gamma = 0;
};

struct HeatmapRecord {
    double spot = 0;
    double atm_strike = 0;
    std::vector<std::string> expirations;
    std::vector<double> strikes;
    std::vector<HeatCell> cells;
    bool demo = false;
    /// The largest cell value, at least 1, so that shares never divide by zero.
    [[nodiscard]] double scale() const;
    [[nodiscard]] const HeatCell* find(std::string_view expiration, double strike) const;
};

/// Key "oi-heatmap", symbol, view, data type, OTM flag; fresh 60 s, fetched every 60 s.
[[nodiscard]] QueryOptions oi_heatmap_query(DataServices& data, const HeatmapRequest& request);
[[nodiscard]] std::optional<HeatmapRecord> heatmap_from_json(const boost::json::value& data);

// --- Put/call trend ---

enum class PutCallMode { equity, ticker };

struct PutCallPoint {
    std::string date;  ///< YYYY-MM-DD
    std::optional<double> price, sma10, sma21;
};

struct Divergence {
    std::string type;  ///< "bullish" or another kind
    std::string date;
};

struct PutCallTrend {
    std::vector<PutCallPoint> chart;
    std::vector<std::string> buy_signals;  ///< dates
    std::vector<Divergence> divergences;
    std::string sentiment;
    std::optional<double> latest_ratio;
    bool demo = false;
};

[[nodiscard]] PutCallTrend put_call_from_json(const boost::json::value& answer);
/// The body's symbol: SPY in equity mode, the active symbol in ticker mode.
[[nodiscard]] std::string put_call_symbol(PutCallMode mode, std::string_view active);

/// The panel's own state: the last answer, loading and error. Each fetch supersedes the
/// ones before it: an older answer that arrives late is dropped.
class PutCallTrendLoader {
public:
    /// `changed` runs after every change of state; the client must outlive the loader.
    PutCallTrendLoader(BackendClient& backend, std::function<void()> changed);

    /// Calls fetch-pc-ratio-trend with {"symbol", "mode", "days": 90}.
    void fetch(std::string_view active_symbol, PutCallMode mode);

    [[nodiscard]] const std::optional<PutCallTrend>& data() const { return data_; }
    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

private:
    BackendClient& backend_;
    std::function<void()> changed_;
    std::optional<PutCallTrend> data_;
    std::optional<std::string> error_;
    bool loading_ = false;
    std::uint64_t sequence_ = 0;
    base::WeakPtrFactory<PutCallTrendLoader> weak_factory_{this};
};

}  // namespace zv::app::options
