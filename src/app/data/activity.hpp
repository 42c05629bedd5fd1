// The Activity manager: the one switch that puts the front end to sleep while the user is
// away. After 5 minutes without input, at once when the page is hidden, or 10 seconds after
// the desktop window loses focus, it turns dormant: the session's automatic token refresh
// stops and every realtime channel is removed. Input, showing the page or focusing the
// window wakes it: the refresh starts again and the session is read once. Pages and
// pollers follow the dormant flag and restart their own work when it turns false.
//
//   ActivityManager activity(clock, &backend, &realtime, {.in_shell = shell.in_shell()});
//   activity.start();
//   auto sub = activity.on_dormant_change([&](bool dormant) { dormant ? stop_polling() : start_polling(); });
#pragma once

#include "app/backend_client.hpp"
#include "app/shell_bridge.hpp"
#include "base/clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zv::app {

class RealtimeClient;
struct PageSignal;

struct ActivityOptions {
    base::Millis idle_limit{300'000};    ///< no input for this long: dormant
    base::Millis blur_grace{10'000};     ///< window blurred for this long: dormant
    base::Millis input_throttle{1'000};  ///< input counts at most once per this period
    bool in_shell = false;               ///< the pages are shown by the desktop window
};

class ActivityManager {
public:
    /// `backend` and `realtime` may be null (no backend configured); they must outlive this.
    ActivityManager(base::Clock& clock, BackendClient* backend, RealtimeClient* realtime, ActivityOptions options = {});
    ~ActivityManager();
    ActivityManager(const ActivityManager&) = delete;
    ActivityManager& operator=(const ActivityManager&) = delete;

    /// Writes the start banner and counts one activity. Listeners for the window come from
    /// attach_shell(); the page's reports from handle_page_signal().
    void start();
    /// Removes every timer and the window listener (the root is leaving).
    void stop();
    /// Follows the desktop window's focus and blur.
    void attach_shell(ShellBridge& shell);

    // --- Reports ---
    /// The page's input (mouse, keys, scroll, touch), counted at most once per throttle period.
    void user_input();
    void page_hidden();
    void page_visible();
    void window_focus();
    void window_blur();
    /// A report of the page script, as the UI server receives it.
    void handle_page_signal(const PageSignal& signal);

    // --- Readers ---
    [[nodiscard]] bool is_dormant() const { return dormant_; }
    /// Wall time of the last counted activity, ms since the epoch.
    [[nodiscard]] std::int64_t last_activity() const { return last_activity_; }
    /// False after the page reported itself hidden, until it is shown again.
    [[nodiscard]] bool page_is_visible() const { return visible_; }
    /// Hears every change of the dormant flag (true: dormant).
    [[nodiscard]] base::Subscription on_dormant_change(std::function<void(bool dormant)> fn);
    /// Hears every change of the page's visibility (true: visible).
    [[nodiscard]] base::Subscription on_visibility_change(std::function<void(bool visible)> fn);

private:
    void activity();
    void wake();
    void sleep(std::string_view reason);

    base::Clock& clock_;
    BackendClient* backend_;
    RealtimeClient* realtime_;
    ActivityOptions options_;
    bool started_ = false;
    bool dormant_ = false;
    bool visible_ = true;
    /// Windows whose page is shown. The program serves several windows (or browser tabs):
    /// it is in the background only when none of them is shown.
    std::set<std::string> shown_windows_;
    std::int64_t last_activity_;
    std::optional<base::Millis> last_counted_input_;
    base::Timer idle_timer_;
    base::Timer blur_timer_;
    base::Subscription shell_subscription_;
    base::Listeners<bool> dormant_listeners_;
    base::Listeners<bool> visibility_listeners_;
};

/// Text of the header's activity badge: "DORMANT" or "ACTIVE".
[[nodiscard]] std::string_view activity_badge_text(bool dormant);

}  // namespace zv::app
