// The daily brief's market panels: Hot Stocks, Sector Rotation, News & Narrative and Latest
// Insider Trades. Each renders a model the page fills from its loaders (no I/O here), and each
// says where its figures come from: "LIVE" only for live data, "Demo data" for the demo
// market's, "Sample" for fixed sample records.
//
//   Html hot = render_hot_stocks(model);        // the tabbed gainers and most active
#pragma once

#include "analytics/overview/news.hpp"
#include "analytics/overview/sectors.hpp"
#include "app/frame/figure_source.hpp"
#include "app/overview/hot_stocks.hpp"
#include "app/ui/html.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::overview {

/// Actions of the market panels.
namespace market_actions {
inline constexpr std::string_view hot_tab = "hot-tab";  ///< form field `tab`: "gainers" or "actives"
inline constexpr std::string_view hot_refresh = "hot-refresh";
inline constexpr std::string_view insider_refresh = "insider-refresh";
}  // namespace market_actions

/// "+1.23%", "-0.85%", "0.00%": the sign comes from the value.
[[nodiscard]] std::string signed_percent(double value);
/// Volume: "12.3M", "457K", "999"; never "1000K" (999,950 is "1.0M").
[[nodiscard]] std::string volume_text(double volume);
/// Insider money: "$12.5M", "$457K", "$950"; shares the same without "$".
[[nodiscard]] std::string insider_money(double dollars);
[[nodiscard]] std::string insider_shares(double shares);

struct HotStocksModel {
    app::HotStocksState state;
    std::string tab = "gainers";
    std::string updated;  ///< the timestamp as local time, "" when none
    std::string tab_url, refresh_url;
};
[[nodiscard]] app::Html render_hot_stocks(const HotStocksModel& m);

struct SectorRotationModel {
    bool loading = true;
    std::vector<analytics::overview::SectorMetric> sectors;
    bool is_live = true;
    bool connected = false;
    bool demo = false;
    std::string data_date;  ///< the `lastUpdated` date as a local date; "" when absent
    std::optional<std::string> error;
};
[[nodiscard]] app::Html render_sector_rotation(const SectorRotationModel& m);

struct NewsModel {
    bool loading = true;
    bool macro_loading = false;  ///< the macro headlines are still on their way
    analytics::overview::NewsLists lists;
    analytics::overview::NewsInstant now{};
    std::chrono::minutes utc_offset{0};
    app::FigureSource source = app::FigureSource::live;
};
[[nodiscard]] app::Html render_news_narrative(const NewsModel& m);

struct InsiderTradeRow {
    std::string symbol, insider_name, relationship;
    bool buy = true;
    double shares = 0, total_value = 0;
    std::string when;  ///< "3 hours ago", or "-"
};
struct InsiderModel {
    bool loading = true;
    std::vector<InsiderTradeRow> trades;
    bool cached = false;
    std::string updated;  ///< "Updated " + age of fetchedAt; "" when absent
    std::optional<std::string> error;
    app::FigureSource source = app::FigureSource::live;
    std::string refresh_url;
};
/// The rows of a feed answer, ages as seen at `now`.
[[nodiscard]] std::vector<InsiderTradeRow> read_insider_rows(const boost::json::value& answer,
                                                             std::chrono::sys_time<std::chrono::milliseconds> now);
[[nodiscard]] app::Html render_insider_trades(const InsiderModel& m);

}  // namespace zv::pages::overview
