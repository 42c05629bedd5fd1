// The seven macro series loaders (liquidity, rates, dollar, energy, credit, breadth,
// volatility) and the composite macro score built from its own copies of them. Each loader
// fetches once when it starts and then every hour; the energy, credit and volatility
// loaders also follow the dormant flag (no fetch and no timer while dormant, a fetch when it
// ends). Copies held by several panels at once share their requests in flight through the
// request deduplicator, so a page of eight panels makes one call per series.
//
//   auto rates = use_fred_rates(view, [&] { view.refresh("rates"); });
//   if (!rates->state().loading && !rates->state().error) render(rates->state().data);
//   auto score = MacroScore::create(data, [&] { view.refresh("macro-score"); });
//   score->start();
#pragma once

#include "app/backend_client.hpp"
#include "app/data/macro_score.hpp"
#include "app/ui/toast.hpp"
#include "base/clock.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

class DataServices;
class View;

enum class MacroSeries { liquidity, rates, dollar, energy, credit, breadth, volatility };

/// What a loader holds: `data` null at first, `loading` true at first, `error` the failure text.
struct LoaderState {
    boost::json::value data = nullptr;
    bool loading = true;
    std::optional<std::string> error;
};

/// Where a loader reports: a change of its state, and the short toasts of its refresh.
struct LoaderHooks {
    std::function<void()> on_change;
    std::function<void(const ShortToast&)> toast;
};

/// The hourly refresh period of every macro series loader.
inline constexpr base::Millis macro_refresh_interval{3'600'000};
/// How old an answer the core holds (from another copy of a loader, on this page or another)
/// may be for a loader that starts to show it at once: no older than a running loader's own
/// answer can be. The loader's own fetch then replaces it.
inline constexpr base::Millis macro_recent_answer_age = macro_refresh_interval;

class MacroSeriesLoader : public std::enable_shared_from_this<MacroSeriesLoader> {
public:
    [[nodiscard]] static std::shared_ptr<MacroSeriesLoader> create(DataServices& data, MacroSeries series,
                                                                   LoaderHooks hooks);
    ~MacroSeriesLoader();
    MacroSeriesLoader(const MacroSeriesLoader&) = delete;
    MacroSeriesLoader& operator=(const MacroSeriesLoader&) = delete;

    /// The loader appears: fetch once, then every hour (dormant-aware ones wait while dormant).
    void start();
    /// Stops the timer and the dormant listener; answers still on their way are dropped.
    void stop();
    /// Fetches again now (with the refresh toasts of the liquidity and rates loaders).
    void refresh();

    [[nodiscard]] const LoaderState& state() const { return state_; }
    /// Loading with a request on its way (not merely waiting for the front end to wake).
    [[nodiscard]] bool awaiting_answer() const { return state_.loading && fetching_; }
    [[nodiscard]] MacroSeries series() const { return series_; }
    /// The loader's name as its log lines give it, e.g. "useFredEnergy".
    [[nodiscard]] std::string_view name() const;

    /// The fixed description of one series (function, texts, dormant-awareness), in the .cpp.
    struct SeriesDef;

private:
    MacroSeriesLoader(DataServices& data, MacroSeries series, LoaderHooks hooks);
    [[nodiscard]] std::string dedup_key() const;
    /// Shows the core's recent answer for this series, if it holds one (see macro_recent_answer_age).
    void show_recent();
    void fetch(bool force, std::function<void(bool ok)> after = {});
    void take(Result<boost::json::value> answer, std::function<void(bool ok)> after);
    void start_polling();
    void changed();

    DataServices& data_;
    MacroSeries series_;
    const SeriesDef& def_;
    LoaderHooks hooks_;
    LoaderState state_;
    bool started_ = false;
    /// Showing an answer the core held when the loader started: its own first fetch replaces
    /// it without showing the loading state in between.
    bool showing_recent_ = false;
    bool fetching_ = false;  ///< a request of this loader is on its way
    std::uint64_t generation_ = 0;  ///< bumped by stop(): older answers are dropped
    base::Timer poll_;
    base::Subscription dormant_;
};

/// The liquidity answer in the shape the panels read (see the .cpp for the rules); `now_iso`
/// stands in for a missing `lastUpdated`.
[[nodiscard]] boost::json::value normalize_liquidity(const boost::json::value& answer, std::string_view now_iso);

/// The composite score's inputs read from the seven loaders' data (null data: absent).
[[nodiscard]] MacroInputs macro_inputs(const boost::json::value& liquidity, const boost::json::value& rates,
                                       const boost::json::value& dollar, const boost::json::value& energy,
                                       const boost::json::value& credit, const boost::json::value& breadth,
                                       const boost::json::value& volatility);

/// What the composite score reports: loading while any of its loaders loads, else the score.
struct MacroScoreReading {
    bool loading = true;
    std::optional<CompositeScore> score;
};

/// The header's "Macro" badge: the score as a whole number ("--" while loading) and its band.
struct MacroBadge {
    std::string text;
    std::optional<MacroBand> band;
};
[[nodiscard]] MacroBadge macro_badge(const MacroScoreReading& reading);

/// The composite macro score over its own seven loaders.
class MacroScore : public std::enable_shared_from_this<MacroScore> {
public:
    [[nodiscard]] static std::shared_ptr<MacroScore> create(DataServices& data, std::function<void()> on_change = {});
    ~MacroScore();

    void start();
    void stop();
    [[nodiscard]] MacroScoreReading reading() const;
    /// Hears every change of the reading (several listeners, e.g. every open page's header).
    [[nodiscard]] base::Subscription on_change(std::function<void()> fn);
    [[nodiscard]] const MacroSeriesLoader& loader(MacroSeries series) const;

private:
    explicit MacroScore(std::function<void()> on_change) : on_change_(std::move(on_change)) {}
    void changed();

    std::function<void()> on_change_;
    std::array<std::shared_ptr<MacroSeriesLoader>, 7> loaders_;
    base::Listeners<> listeners_;
};

// --- Loaders owned by a view: started at once, stopped when the view is torn down ---
// `on_change` runs on every state change (typically view.refresh of the panels that read it).
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_liquidity(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_rates(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_dollar(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_energy(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_credit(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fmp_breadth(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroSeriesLoader> use_fred_volatility(View& view, std::function<void()> on_change);
/// The composite score with its own seven loaders, owned by the view.
[[nodiscard]] std::shared_ptr<MacroScore> use_composite_macro_score(View& view, std::function<void()> on_change);

}  // namespace zv::app
