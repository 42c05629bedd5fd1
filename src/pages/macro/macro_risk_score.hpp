// The dollar risk panel's own reader of fetch-macro-risk-score: fetched when the panel
// appears and then once a day; a failed fetch keeps the last good answer beside its error,
// and an answer that arrives after a newer request was made is dropped. A reader that starts
// shows the last answer any reader had, when it is recent, until its own fetch answers.
//
//   auto risk = use_macro_risk_score(view, [&] { view.refresh("macro-dollar"); });
//   if (risk->state().data.is_object()) read_dollar(risk->state(), ...);
#pragma once

#include "app/data/macro_loaders.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace zv::app {
class DataServices;
class View;
}  // namespace zv::app

namespace zv::pages::macro {

/// The refresh period of the dollar risk reader.
inline constexpr base::Millis macro_risk_refresh_interval{24 * 3'600'000};

class MacroRiskScore : public std::enable_shared_from_this<MacroRiskScore> {
public:
    [[nodiscard]] static std::shared_ptr<MacroRiskScore> create(app::DataServices& data, std::function<void()> on_change);
    /// Fetches now, then every 24 hours.
    void start();
    /// Stops the timer; answers still on their way are dropped.
    void stop();
    /// Fetches again now.
    void refresh();
    [[nodiscard]] const app::LoaderState& state() const { return state_; }

private:
    MacroRiskScore(app::DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void fetch();
    void take(std::uint64_t request, app::CallResult r);

    app::DataServices& data_;
    std::function<void()> on_change_;
    app::LoaderState state_;
    std::uint64_t latest_ = 0;  ///< the newest request; older answers are dropped
    bool showing_recent_ = false;  ///< showing the core's recent answer until the first fetch answers
    base::Timer poll_;
};

/// The reader owned by `view`: started at once, stopped when the view is torn down.
[[nodiscard]] std::shared_ptr<MacroRiskScore> use_macro_risk_score(app::View& view, std::function<void()> on_change);

}  // namespace zv::pages::macro
