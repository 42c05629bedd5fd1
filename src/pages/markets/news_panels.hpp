// The news page's two panels, rendered from plain models: "Market Movers" (the scored macro
// headlines) and "Market News Intelligence" (the stored headlines in four tabs).
//
//   Html movers = render_market_movers({.loading = false, .headlines = h, .refresh_url = url});
//   Html intel = render_news_intel({.loading = false, .rows = rows, .tab = NewsTab::crypto});
#pragma once

#include "analytics/markets/news_figures.hpp"
#include "app/markets/market_feeds.hpp"
#include "app/ui/html.hpp"
#include "pages/markets/indexes_panels.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::pages::markets {

namespace news_actions {
inline constexpr std::string_view refresh = "refresh-movers";
inline constexpr std::string_view tab = "news-tab";
}  // namespace news_actions

/// A link that may open: an absolute http or https address; nothing otherwise.
[[nodiscard]] std::optional<app::Url> outside_link(std::string_view url);

struct MarketMoversModel {
    bool loading = true;
    bool loaded = false;
    std::optional<std::string> loaded_iso;  ///< when the last load succeeded
    std::vector<app::MacroHeadline> headlines;
    std::string refresh_url;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_market_movers(const MarketMoversModel& m);

struct NewsIntelModel {
    bool loading = true;
    std::vector<app::StoredNewsRow> rows;
    analytics::markets::NewsTab tab = analytics::markets::NewsTab::trending;
    std::string tab_url;
    std::int64_t now_ms = 0;
    Source source = Source::demo;
};
[[nodiscard]] app::Html render_news_intel(const NewsIntelModel& m);

/// The tab's key in actions and test ids: "trending", "stocks", "crypto", "macro".
[[nodiscard]] std::string_view news_tab_key(analytics::markets::NewsTab tab);
[[nodiscard]] std::optional<analytics::markets::NewsTab> news_tab_of(std::string_view key);

}  // namespace zv::pages::markets
