// ECharts options as the page script reads them (from a chart element's `data-chart`
// attribute), built in one place for every page: the chart element, a chart over a category
// axis, line and marker series, chart figures, and the names of the number formats the page
// script registers.
//
//   json::object option = charts::category_chart(labels, {.grid = {.left = 40}, .legend = false});
//   option["series"] = json::array{charts::line_series("Price", values, {.colour = "hsl(173, 70%, 45%)"})};
//   Html chart = charts::chart_element("home-chart", 220, option);
#pragma once

#include "app/ui/html.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace zv::app::charts {

// Number formats the page script registers by name (charts.js): JSON cannot carry functions.
inline constexpr std::string_view usd0_format = "@usd0";
inline constexpr std::string_view usd2_format = "@usd2";
inline constexpr std::string_view fixed1_format = "@fixed1";
inline constexpr std::string_view mfi_format = "@mfi";
inline constexpr std::string_view volume_format = "@volume";

/// A figure for a chart, rounded to four decimals; a non-finite or absent one is a gap (null).
[[nodiscard]] boost::json::value figure(double v);
[[nodiscard]] boost::json::value figure(const std::optional<double>& v);

/// The margins around a chart's plot, in pixels.
struct Grid {
    int left = 48;
    int right = 16;
    int top = 28;
    int bottom = 24;
};

struct CategoryChart {
    Grid grid;
    bool legend = true;  ///< a legend at the top
};

/// No animation, the grid's margins, a tooltip on the axis, the legend when asked, and a
/// category x axis over `labels` without gaps at its ends. The caller adds the y axis and
/// the series.
[[nodiscard]] boost::json::object category_chart(boost::json::array labels, const CategoryChart& options = {});
/// The tooltip's value format (one of the names above).
void set_tooltip_format(boost::json::object& option, std::string_view format);

struct LineStyle {
    std::string_view colour;  ///< empty: the chart's own colour
    bool dashed = false;
    double width = 1.5;
    bool smooth = false;
};

/// A line without symbols; an empty name leaves it unnamed.
[[nodiscard]] boost::json::object line_series(std::string_view name, boost::json::array data, const LineStyle& style);
/// Points only (signals): the symbol is an ECharts symbol name or a "path://" outline.
[[nodiscard]] boost::json::object marker_series(std::string_view name, boost::json::array data, std::string_view symbol,
                                                std::string_view colour, int size = 10);

/// The element the page script draws the chart into: class "chart", the test id, the height
/// in pixels and the option. `blink` names the series whose mark points blink when the chart
/// is drawn or gains a point.
[[nodiscard]] Html chart_element(std::string_view testid, int height, const boost::json::object& option,
                                 std::string_view blink = {});

}  // namespace zv::app::charts
