// The options page's fragments: one render function per panel, fed prepared values, used
// for the first page and for every push. No I/O, no clock.
#pragma once

#include "app/options/sample_data.hpp"
#include "app/ui/html.hpp"
#include "pages/options/options_page.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pages::options {

/// The address an action of this view posts to.
using ActionUrl = std::function<std::string(std::string_view action)>;

enum class OptionsTab { flow, chain, tools };
[[nodiscard]] std::string_view tab_key(OptionsTab tab);
[[nodiscard]] std::optional<OptionsTab> tab_from_key(std::string_view key);

/// Icon, title, caption and the amber "Static Data Mode" badge.
[[nodiscard]] app::Html render_options_header();

/// The ticker cards and the "+" button.
[[nodiscard]] app::Html render_ticker_bar(const std::vector<app::options::TickerEntry>& tickers,
                                          std::string_view active, const ActionUrl& url);

/// The "Add Ticker" dialog (nothing when closed).
struct AddDialogModel {
    bool open = false;
    std::string typed;
    const std::vector<app::options::TickerEntry>* tickers = nullptr;
};
[[nodiscard]] app::Html render_add_dialog(const AddDialogModel& m, const ActionUrl& url);
/// Up to eight popular symbols that contain the typed text and are not yet in the bar.
[[nodiscard]] std::vector<std::string> popular_suggestions(std::string_view typed,
                                                           const std::vector<app::options::TickerEntry>& tickers);

[[nodiscard]] app::Html render_tab_list(OptionsTab tab, const ActionUrl& url);

/// The volume flow card; a null set is still loading.
[[nodiscard]] app::Html render_volume_flow(std::string_view symbol,
                                           const std::vector<app::options::VolumeFlowPoint>* points);

/// The three cards: put/call ratio, expected move, max pain. Null inputs are still loading.
struct MetricsModel {
    bool loading = false;
    const app::options::OptionsMetrics* metrics = nullptr;
    const std::vector<app::options::MaxPainRow>* max_pain = nullptr;
};
[[nodiscard]] app::Html render_metric_cards(const MetricsModel& m);

/// The unusual activity table, rows by premium (largest first, ties in the given order).
[[nodiscard]] app::Html render_unusual_activity(const std::vector<app::options::FlowTrade>* trades,
                                                const ZoneOffset& zone);

struct ChainModel {
    const std::vector<app::options::ChainRow>* rows = nullptr;  ///< null: loading
    const app::options::OptionsMetrics* metrics = nullptr;
    std::vector<std::string> expirations;
    std::string expiration;  ///< the chosen one (the first when none was chosen)
    int range = 10;          ///< percent either side of the money
};
[[nodiscard]] app::Html render_chain(const ChainModel& m, const ActionUrl& url);

/// "$" and two decimals; the volume and money formats of the flow panels.
[[nodiscard]] std::string volume_text(double v);
[[nodiscard]] std::string money_a(double v);
[[nodiscard]] std::string money_b(double v);
/// "Jan 17" from "2026-01-17"; "Jan 17, 26" with the year.
[[nodiscard]] std::string expiration_label(std::string_view iso_date, bool with_year);

}  // namespace zv::pages::options
