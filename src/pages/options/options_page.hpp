// The options page ("/options", "Options Intelligence"): the bar of tickers being studied
// and three tabs: "Options Flow" (volume flow chart, put/call gauge, expected move, max pain,
// unusual activity), "Options Chain" and "Trading Tools" (the strategy builder, then the
// volatility and positioning views). The flow and chain are sample data generated on the
// device and say so with the amber "Static Data Mode" badge.
//
//   add_frame_routes(router, {{"/options", pages::options::make_options_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"
#include "base/clock.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace zv::pages::options {

/// The reader's offset from UTC at a moment (times of trades are shown in it).
using ZoneOffset = std::function<std::chrono::minutes(base::WallTime)>;

/// The page; trade times are shown in the machine's time zone.
[[nodiscard]] std::unique_ptr<app::Page> make_options_page(const app::RouteMatch& match);
/// The page with trade times shown in `zone`.
[[nodiscard]] std::unique_ptr<app::Page> make_options_page_in(const app::RouteMatch& match, ZoneOffset zone);

/// Action names the page's controls post.
namespace options_actions {
inline constexpr std::string_view tab = "options-tab";
inline constexpr std::string_view ticker_select = "options-ticker-select";
inline constexpr std::string_view ticker_remove = "options-ticker-remove";
inline constexpr std::string_view add_open = "options-add-open";
inline constexpr std::string_view add_close = "options-add-close";
inline constexpr std::string_view add_type = "options-add-type";
inline constexpr std::string_view add = "options-add";
inline constexpr std::string_view expiration = "options-expiration";
inline constexpr std::string_view range = "options-range";
inline constexpr std::string_view preset = "options-preset";
inline constexpr std::string_view leg_add = "options-leg-add";
inline constexpr std::string_view leg_remove = "options-leg-remove";
inline constexpr std::string_view leg_edit = "options-leg-edit";
}  // namespace options_actions

}  // namespace zv::pages::options
