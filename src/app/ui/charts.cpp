/*
 * Builds the ECharts option objects that chart_element serialises into a div's data-chart
 * attribute for the page script. A caller starts from category_chart, adds series made by
 * line_series or marker_series with values passed through figure, may name a registered value
 * format with set_tooltip_format, and finally hands the finished object to chart_element.
 */
#include "app/ui/charts.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cmath>

namespace zv::app::charts {

namespace json = boost::json;

// Rounds by scaling: 1.23456 becomes 12345.6, rounds to 12346 and comes back as 1.2346. NaN and
// infinities become null, which the chart shows as a gap.
json::value figure(double v) {
    return std::isfinite(v) ? json::value(std::round(v * 10000) / 10000) : json::value(nullptr);
}

// An absent value takes the same null path as a non-finite one.
json::value figure(const std::optional<double>& v) { return v ? figure(*v) : json::value(nullptr); }

json::object category_chart(json::array labels, const CategoryChart& options) {
    const Grid& g = options.grid;
    json::object option{
        {"animation", false},
        {"grid", {{"left", g.left}, {"right", g.right}, {"top", g.top}, {"bottom", g.bottom}}},
        {"tooltip", {{"trigger", "axis"}}},
    };
    if (options.legend) option["legend"] = {{"top", 0}};
    option["xAxis"] = {{"type", "category"}, {"data", std::move(labels)}, {"boundaryGap", false}};
    return option;
}

void set_tooltip_format(json::object& option, std::string_view format) {
    // Needs the tooltip object that category_chart creates; on another option operator[] would
    // insert a null and as_object would throw.
    option["tooltip"].as_object()["valueFormatter"] = format;
}

json::object line_series(std::string_view name, json::array data, const LineStyle& style) {
    json::object series{{"type", "line"}};
    if (!name.empty()) series["name"] = name;
    series["data"] = std::move(data);
    series["showSymbol"] = false;
    if (style.smooth) series["smooth"] = true;
    // Width and dashes are applied only together with a colour, so with an empty colour they are
    // ignored too and the chart uses its own colour.
    if (!style.colour.empty()) {
        json::object line{{"color", style.colour}, {"width", style.width}};
        if (style.dashed) line["type"] = "dashed";
        series["lineStyle"] = std::move(line);
        // Gives the series' items the same colour as the line.
        series["itemStyle"] = {{"color", style.colour}};
    }
    return series;
}

json::object marker_series(std::string_view name, json::array data, std::string_view symbol, std::string_view colour,
                           int size) {
    return {{"type", "scatter"}, {"name", name},       {"data", std::move(data)},
            {"symbol", symbol},  {"symbolSize", size}, {"itemStyle", {{"color", colour}}}};
}

// The whole option is serialised once into data-chart and escaped by el like any attribute value;
// data-blink is added only when a series name is given.
Html chart_element(std::string_view testid, int height, const json::object& option, std::string_view blink) {
    Attrs attrs{{"class", "chart"},
                {"data-testid", testid},
                {"style", fmt::format("height: {}px", height)},
                {"data-chart", json::serialize(option)}};
    if (!blink.empty()) attrs.push_back({"data-blink", blink});
    return el("div", attrs);
}

}  // namespace zv::app::charts
