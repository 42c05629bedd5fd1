// The macro page's "Macro Narrative AI" panel: the seven macro series condensed into one
// summary, sent to analyze-macro (the backend's analyst service), and the narrative it
// returns. The panel asks once by itself when the liquidity, rates and credit series have all
// answered, and again on "Refresh" / "Try Again". Every text of the analysis is shown as text;
// an answer of the built-in analyst is marked as such.
//
//   auto narrative = std::make_unique<MacroNarrative>(view, "macro-narrative");
//   Html panel = view.render_panel("macro-narrative");
//   narrative->request();                                  // the "Refresh" action
#pragma once

#include "app/data/macro_loaders.hpp"
#include "app/ui/html.hpp"
#include "app/ui/view.hpp"
#include "pages/macro/macro_panels.hpp"
#include "pages/macro/pulse_panels.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::pages::macro {

namespace narrative_actions {
inline constexpr std::string_view refresh = "narrative-refresh";
}

/// The request payload ("macroData") from the seven series' data (null: no data); missing or
/// 0 inputs take the panel's defaults. `dataSource` is "live" when liquidity, rates and credit
/// all have data, else "partial".
[[nodiscard]] boost::json::object macro_summary(const boost::json::value& liquidity, const boost::json::value& rates,
                                                const boost::json::value& dollar, const boost::json::value& energy,
                                                const boost::json::value& credit, const boost::json::value& breadth,
                                                const boost::json::value& volatility);

struct NarrativeModel {
    boost::json::value analysis = nullptr;  ///< the answer's `analysis`
    bool running = false;
    std::optional<std::string> error;
    std::string last_updated;  ///< local time of the last success, empty before
    bool complete = false;     ///< the summary's dataSource is "live"
    FigureSource source = FigureSource::demo;
    bool built_in = false;  ///< the analysis came from the backend's built-in analyst
    std::string view_id;
};

[[nodiscard]] app::Html render_narrative_panel(const NarrativeModel& m);

/// The panel's state and its requests, owned by the page.
class MacroNarrative {
public:
    /// Registers panel `name` on the view and starts the panel's own copies of the seven loaders.
    MacroNarrative(app::View& view, std::string name, ZoneOffset zone);
    /// Asks analyze-macro for a new analysis; the previous one stays until it arrives. Only the
    /// answer of the latest request is taken.
    void request();
    [[nodiscard]] NarrativeModel model() const;

private:
    void loaders_changed();
    [[nodiscard]] boost::json::object summary() const;

    app::View& view_;
    std::string name_;
    ZoneOffset zone_;
    std::array<std::shared_ptr<app::MacroSeriesLoader>, 7> loaders_;
    boost::json::value analysis_ = nullptr;
    bool running_ = false;
    bool built_in_ = false;
    bool demo_answer_ = false;
    bool asked_by_itself_ = false;
    std::optional<std::string> error_;
    std::string last_updated_;
    std::uint64_t sequence_ = 0;
};

}  // namespace zv::pages::macro
