// The stock workspace's cards as render functions of plain inputs: the header row with the
// tab bar, the company card, the breaking news ticker, the chart card, the Zorvane Y, X, Z
// and E panels and the Trade Probability Engine. No I/O; the page passes what it holds.
//
//   Html y = render_y_panel(panels.y, {.symbol = "MSFT", .demo = true, .signed_in = true});
#pragma once

#include "analytics/panels/panels.hpp"
#include "analytics/probability/probability.hpp"
#include "app/ui/html.hpp"
#include "base/clock.hpp"
#include "app/equities/records.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::pages::equities {

using app::equities::FinancialSnapshot;
using app::equities::NewsItem;

/// The actions the workspace's controls post; the page's handler reads the same names.
namespace stock_actions {
inline constexpr std::string_view tab_activate = "stocks-tab-activate";
inline constexpr std::string_view tab_close = "stocks-tab-close";
inline constexpr std::string_view tab_new = "stocks-tab-new";
inline constexpr std::string_view tab_duplicate = "stocks-tab-duplicate";
inline constexpr std::string_view tab_close_others = "stocks-tab-close-others";
inline constexpr std::string_view tab_close_right = "stocks-tab-close-right";
inline constexpr std::string_view tab_reorder = "stocks-tab-reorder";
inline constexpr std::string_view toggle_card = "stocks-toggle-card";
inline constexpr std::string_view toggle_left = "stocks-toggle-left";
inline constexpr std::string_view toggle_right = "stocks-toggle-right";
inline constexpr std::string_view news_hover = "stocks-news-hover";
inline constexpr std::string_view news_next = "stocks-news-next";
inline constexpr std::string_view news_prev = "stocks-news-prev";
inline constexpr std::string_view news_show = "stocks-news-show";
}  // namespace stock_actions

/// What every card's title row needs.
struct CardContext {
    std::string symbol;
    bool demo = false;  ///< simulated data: a "DEMO" badge and a "Demo data" marker
    bool signed_in = false;
    /// Last-update badge of Y, X and Z: when the panels' inputs last changed (shown in the
    /// reader's zone by the page script, "14:05:09 UTC" without it); empty: none.
    std::optional<base::WallTime> updated;
};

/// The badge next to a card's title: "DEMO" for demo data (never "LIVE"), else LIVE/DELAYED.
[[nodiscard]] app::Html render_status_badge(bool live, bool demo);

[[nodiscard]] app::Html render_y_panel(const analytics::YPanel& y, const CardContext& c);
[[nodiscard]] app::Html render_x_panel(const analytics::XPanel& x, const CardContext& c);
[[nodiscard]] app::Html render_z_panel(const analytics::ZPanel& z, const CardContext& c);
[[nodiscard]] app::Html render_e_panel(const analytics::EPanel& e, const CardContext& c);
[[nodiscard]] app::Html render_engine_card(const analytics::TradeProbability& t, const CardContext& c);

/// Builds the address of a page action with its fields (posted with hx-vals).
using ActionUrl = std::function<std::string(std::string_view action)>;

/// The actions a tab bar's controls post.
struct TabActions {
    std::string_view activate, close, add, duplicate, close_others, close_right, reorder;
};
/// One workspace's tab bar: its actions, the new-tab button's title and the test ids.
struct TabBarSpec {
    TabActions actions;
    std::string_view new_title;  ///< "Open new stock tab"
    std::string_view bar_testid = "stock-tabs";
    std::string_view tab_testid = "stock-tab";
    std::string_view new_testid = "stock-tab-new";
};
inline constexpr TabBarSpec stock_tab_bar{
    .actions = {.activate = stock_actions::tab_activate,
                .close = stock_actions::tab_close,
                .add = stock_actions::tab_new,
                .duplicate = stock_actions::tab_duplicate,
                .close_others = stock_actions::tab_close_others,
                .close_right = stock_actions::tab_close_right,
                .reorder = stock_actions::tab_reorder},
    .new_title = "Open new stock tab"};

/// The workspace tab bar shared by the stock and crypto workspaces: a tab per entry (its
/// label, close button, menu with Duplicate / Close Other Tabs / Close Tabs to Right), drag
/// to reorder, and the new-tab button.
[[nodiscard]] app::Html render_tab_bar(const TabSet& set, const TabBarSpec& spec, const ActionUrl& action);

/// The tab bar and the quote line of the header row.
[[nodiscard]] app::Html render_header_row(const FinancialSnapshot& d, const StockTabSet& tabs, const CardContext& c,
                                          const ActionUrl& action);
/// The sparkline's points ("x,y ..." in a 48 x 18 box) of the last 20 closes; empty below 2.
[[nodiscard]] std::string sparkline_points(std::span<const analytics::Candle> candles);
/// "+1.23 (+0.45%)"; the plus sign for zero and positive values.
[[nodiscard]] std::string change_text(double change, double change_percent);
/// Company "Market Cap": $1.2T / $1.2B / $1.2M, smaller with separators, "N/A" for none or 0.
[[nodiscard]] std::string market_cap_text(std::optional<double> cap);

[[nodiscard]] app::Html render_company_card(const FinancialSnapshot& d, bool open, const CardContext& c,
                                            const ActionUrl& action);
/// "<m>m ago", "<h>h ago", "<d>d ago".
[[nodiscard]] std::string news_age(std::chrono::minutes age);
/// One headline of `items` (at most four are used), with its controls; a skeleton while
/// loading, nothing for an empty list. Links are shown only for http(s) addresses. `symbol`
/// is the closing badge: the stock's symbol, or "BTC" for the crypto ticker.
[[nodiscard]] app::Html render_news_ticker(std::span<const NewsItem> items, bool loading, std::string_view symbol,
                                           std::size_t shown, std::chrono::sys_seconds now, const ActionUrl& action);
/// Our own candlestick chart with volume; the live price is the last bar.
/// The chart vendor's embed page and main site, when its widget is to be shown.
struct VendorChart {
    std::string page;          ///< the advanced-chart embed page
    std::string support_host;  ///< the vendor's main site
};

/// The vendor's advanced-chart frame for the provider symbol ("NASDAQ:AAPL", "BINANCE:BTCUSDT");
/// empty when the address is not a safe one.
[[nodiscard]] app::Html vendor_chart_frame(const VendorChart& vendor, const std::string& provider_symbol,
                                           std::string_view title_symbol);
/// Our own 500 px candlestick chart with volume; the live price, when given, is the last
/// bar's close. Empty without candles.
[[nodiscard]] app::Html candle_chart(std::span<const analytics::Candle> candles, std::optional<double> live_price,
                                     std::string_view series_name);

/// The vendor's widget frame for real prices when `vendor` is given; otherwise (and always for
/// demo data) our own candlestick chart of the series with the live price as the last bar.
[[nodiscard]] app::Html render_chart_card(const FinancialSnapshot& d, const CardContext& c, const VendorChart* vendor);

}  // namespace zv::pages::equities
