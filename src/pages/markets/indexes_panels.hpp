// The indexes page's panels, rendered from plain models (no I/O, no clock): the header with
// the channel and update badges, the index list, the VIX gauge, the movers and laggards, the
// chart card, the board's breadth, the sector tiles, and the right-hand cards (breadth
// participation, economic pulse, cross-market confirmation).
//
//   Html list = render_index_list({.loading = false, .rows = rows, .selected = "SPY", .select_url = url});
//   Html vix = render_vix_card({.loading = false, .price = 95.0});   // needle at the right end
#pragma once

#include "analytics/markets/index_figures.hpp"
#include "app/markets/market_feeds.hpp"
#include "app/ui/html.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::markets {

namespace index_actions {
inline constexpr std::string_view select = "select-index";
inline constexpr std::string_view refresh = "refresh";
inline constexpr std::string_view toggle_left = "toggle-left";
inline constexpr std::string_view toggle_right = "toggle-right";
}  // namespace index_actions

/// Where a card's figures come from: the vendors, the demo market, or a fixed sample.
enum class Source { live, demo, sample };

/// The small badge beside a card's title: nothing for live figures, "Demo data" or "Sample data".
[[nodiscard]] app::Html source_marker(Source source);

struct HeaderModel {
    bool connected = false;
    Source source = Source::demo;
    std::optional<std::int64_t> age_ms;  ///< since the last update; none: never
    bool loading = false;
    std::optional<std::string> error;
    std::string refresh_url;
};
[[nodiscard]] app::Html render_indexes_header(const HeaderModel& m);

struct IndexRow {
    analytics::markets::IndexQuote quote;
    std::vector<double> sparkline;
};
struct IndexListModel {
    bool loading = true;
    std::vector<IndexRow> rows;
    std::string selected;
    std::string select_url;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_index_list(const IndexListModel& m);

struct VixModel {
    bool loading = true;
    std::optional<double> price;
    std::optional<double> change_percent;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_vix_card(const VixModel& m);

struct MoversModel {
    bool loading = true;
    std::vector<analytics::markets::IndexQuote> top, laggards;
    std::string select_url;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_movers_card(const MoversModel& m);
[[nodiscard]] app::Html render_laggards_card(const MoversModel& m);

/// The vendor's chart frame: the widget host ("https://s.tradingview.com").
struct VendorFrame {
    std::string host;
};
struct ChartModel {
    bool loading = true;
    std::optional<analytics::markets::IndexQuote> selected;
    std::optional<VendorFrame> vendor;  ///< set only when the widget is usable and the data real
    Source source = Source::demo;
};
/// The frame's address: the widget's embed page with the query the chart needs.
[[nodiscard]] std::string widget_address(const VendorFrame& vendor, std::string_view widget_symbol);
[[nodiscard]] app::Html render_chart_card(const ChartModel& m);

struct BreadthModel {
    bool loading = true;
    std::optional<double> advancers, decliners, unchanged;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_board_breadth(const BreadthModel& m);

struct SectorTile {
    std::string sector;
    double avg_change = 0;
    std::vector<std::string> leaders;
    int heat = 1;           ///< the heat band, 4 (strongest rise) to -4 (strongest fall)
    std::string_view icon;  ///< the frame's icon of the sector
};
struct SectorsModel {
    bool loading = true;
    std::vector<SectorTile> sectors;
    std::string flow;  ///< "Risk-On", "Defensive" or "Mixed"
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_sector_card(const SectorsModel& m);

struct LoaderCardModel {
    bool loading = true;
    boost::json::value data = nullptr;
    std::optional<std::string> error;
    Source source = Source::demo;
};
/// "Market Breadth" from the breadth loader.
[[nodiscard]] app::Html render_participation_card(const LoaderCardModel& m);

struct PulseModel {
    LoaderCardModel card;
    std::int64_t now_ms = 0;
};
/// "Economic Pulse" from the economic calendar.
[[nodiscard]] app::Html render_pulse_card(const PulseModel& m);
/// An event's date: "Today", "Tomorrow", else "in 3 days" / "2 days ago" (UTC calendar days);
/// the text itself when unreadable.
[[nodiscard]] std::string event_when(std::string_view date, std::int64_t now_ms);

struct CrossModel {
    bool loading = true;
    std::optional<app::CrossMarket> data;
    std::optional<std::string> error;
};
[[nodiscard]] app::Html render_cross_card(const CrossModel& m);

}  // namespace zv::pages::markets
