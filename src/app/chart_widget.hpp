// Whether the chart vendor's advanced-chart widget can be shown instead of our own chart:
// turned on in settings, and its embed page answered at the last check. A check runs when a
// page with a chart asks for one, at most every ten minutes; a failed check is retried after
// a minute. Without the vendor the page draws its own chart, so a user always sees one.
//
//   ChartWidgetProbe probe(loop, clock, settings.charts);
//   probe.check();                                     // a chart page opens
//   auto sub = probe.on_change([&] { redraw(); });
//   if (probe.usable()) show_frame(probe.settings().widget_page);
#pragma once

#include "app/backend_client.hpp"
#include "app/settings.hpp"
#include "base/clock.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace zv::net {
class EventLoop;
class HttpClient;
}  // namespace zv::net

namespace zv::app {

class ChartWidgetProbe {
public:
    static constexpr base::Millis recheck_after{600'000};
    static constexpr base::Millis retry_after{60'000};
    static constexpr base::Millis timeout{5'000};

    ChartWidgetProbe(net::EventLoop& loop, base::Clock& clock, ChartSettings settings);
    ~ChartWidgetProbe();
    ChartWidgetProbe(const ChartWidgetProbe&) = delete;
    ChartWidgetProbe& operator=(const ChartWidgetProbe&) = delete;

    [[nodiscard]] const ChartSettings& settings() const { return settings_; }
    /// Turned on in settings and the embed page answered at the last check.
    [[nodiscard]] bool usable() const { return settings_.vendor_widget && reachable_; }
    /// Asks the embed page whether it answers, unless turned off, a check is running, or the
    /// last one is recent. Listeners hear when usable() changes.
    void check();
    base::Subscription on_change(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

private:
    void checked(bool reachable);

    base::Clock& clock_;
    ChartSettings settings_;
    std::unique_ptr<net::HttpClient> http_;
    base::Listeners<> listeners_;
    bool reachable_ = false;
    bool running_ = false;
    std::optional<base::Millis> next_check_;  ///< steady time; empty: never checked
};

}  // namespace zv::app
