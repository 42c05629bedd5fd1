// The Trading Tools tab's volatility and positioning panels: the put/call trend, the
// open-interest heatmap with its strike sheet, the implied volatility surface (drawn in 3-D
// by the page's lazily loaded plot) and the gamma exposure dashboard. One render function
// per panel, fed prepared values; no I/O, no clock.
//
//   Html trend = render_put_call_panel({.trend = loader.data() ? &*loader.data() : nullptr, ...}, url);
//   Html gex = render_gamma_panel({.symbol = "SPY", .record = &record});
#pragma once

#include "app/options/volatility_views.hpp"
#include "app/ui/html.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::pages::options {

/// The address an action of this view posts to.
using VolatilityActionUrl = std::function<std::string(std::string_view action)>;

/// Action names the panels' controls post.
namespace volatility_actions {
inline constexpr std::string_view pc_mode = "vol-pc-mode";        ///< switch equity/ticker
inline constexpr std::string_view pc_refresh = "vol-pc-refresh";  ///< refresh and Retry
inline constexpr std::string_view heat_view = "vol-heat-view";    ///< view=calls|puts|total
inline constexpr std::string_view heat_kind = "vol-heat-kind";    ///< switch open interest/volume
inline constexpr std::string_view heat_otm = "vol-heat-otm";      ///< switch OTM only
inline constexpr std::string_view heat_cell = "vol-heat-cell";    ///< expiration, strike: open the sheet
inline constexpr std::string_view heat_close = "vol-heat-close";  ///< close the sheet
inline constexpr std::string_view surface_side = "vol-surface-side";  ///< switch calls/puts
}  // namespace volatility_actions

/// Count format: 1.2M, 3.4K, 950.
[[nodiscard]] std::string count_format(double v);
/// GEX format: by magnitude 1.3B, -1.3M, 2.3K, 950; negative values keep their sign.
[[nodiscard]] std::string gex_format(double v);

struct PutCallPanelModel {
    std::string active_symbol;
    app::options::PutCallMode mode = app::options::PutCallMode::equity;
    const app::options::PutCallTrend* trend = nullptr;  ///< the last answer, if any
    bool loading = false;
    std::optional<std::string> error;
};
[[nodiscard]] app::Html render_put_call_panel(const PutCallPanelModel& m, const VolatilityActionUrl& url);

/// The chart's option: price on the left axis, the ratio's averages reversed on the right.
[[nodiscard]] boost::json::object put_call_chart(const app::options::PutCallTrend& trend);

struct HeatmapPanelModel {
    std::string symbol;
    app::options::HeatmapView view = app::options::HeatmapView::total;
    app::options::HeatmapData kind = app::options::HeatmapData::open_interest;
    bool otm_only = false;
    const app::options::HeatmapRecord* record = nullptr;  ///< null: none yet
    bool loading = false;
    std::optional<std::string> error;  ///< the last failure, when there is no record
    /// The cell whose sheet is open.
    std::optional<std::pair<std::string, double>> selected;
};
[[nodiscard]] app::Html render_heatmap_panel(const HeatmapPanelModel& m, const VolatilityActionUrl& url);

struct SurfacePanelModel {
    std::string symbol;
    bool puts = false;  ///< the switch: calls (default) or puts
    const app::options::SurfaceRecord* record = nullptr;
    bool loading = false;
};
[[nodiscard]] app::Html render_surface_panel(const SurfacePanelModel& m, const VolatilityActionUrl& url);
/// What the page's 3-D plot reads: tenors, strikes, IV in percent by tenor, the ATM strike
/// when it is one of the strikes (else null) and the side's name.
[[nodiscard]] boost::json::object surface_figures(const analytics::volatility::VolSurface& s, bool puts);

struct GammaPanelModel {
    std::string symbol;
    const app::options::GammaRecord* record = nullptr;
    bool loading = false;
};
[[nodiscard]] app::Html render_gamma_panel(const GammaPanelModel& m);

}  // namespace zv::pages::options
