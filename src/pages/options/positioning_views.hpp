// The Trading Tools tab's volatility and positioning views as one part of the options page:
// it registers the four panels on the view, holds their state (put/call mode, heatmap view,
// data type, OTM flag and open sheet, the surface's side) and their loaders, and answers
// their actions. The page tells it which symbol is active and whether the tab is shown;
// everything stops with the page.
//
//   views_ = std::make_unique<PositioningViews>(view);
//   views_->show(active_);                       // the tab is shown, or the symbol changed
//   Html block = views_->render(view);           // inside the tab
//   if (views_->on_action(name, form)) return;   // in the page's on_action
#pragma once

#include "app/ui/html.hpp"
#include "app/ui/view.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zv::pages::options {

class PositioningViews {
public:
    /// Registers the panels "options-pc-trend", "options-heatmap", "options-surface" and
    /// "options-gex" on `view`, which owns the page that owns this.
    explicit PositioningViews(app::View& view);
    ~PositioningViews();
    PositioningViews(const PositioningViews&) = delete;
    PositioningViews& operator=(const PositioningViews&) = delete;

    /// The tab is shown for `symbol` (or the active symbol changed while it is): loads what
    /// the panels need. Nothing is fetched before the tab is first shown.
    void show(std::string_view symbol);
    /// The tab was left: the heatmap stops refreshing; the data stays for a return.
    void hide();

    /// The put/call trend, a two-column grid with the heatmap and the surface, then the
    /// gamma exposure dashboard.
    [[nodiscard]] app::Html render(app::View& view);

    /// Handles the panels' actions; false for any other action.
    bool on_action(std::string_view name, const app::Form& form);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zv::pages::options
