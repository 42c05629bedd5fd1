/*
 * Carries out the dormant switch. Each counted activity sets a new idle timer. When it or the blur
 * timer fires, or the page reports hidden, sleep() stops the backend's automatic token refresh and
 * removes every realtime channel. wake() starts the refresh again and refreshes a session that
 * expired meanwhile. Reports come from the desktop window through attach_shell()'s focus
 * subscription and from pages through handle_page_signal(), which tracks which windows are shown.
 * Until start() and after stop(), reports change nothing but the visibility flag.
 */
#include "app/data/activity.hpp"

#include "app/realtime_client.hpp"
#include "app/ui/ui_server.hpp"
#include "base/log.hpp"

#include <chrono>
#include <exception>
#include <vector>

namespace zv::app {

namespace {
constexpr std::string_view banner_rule = "============================================================";
}

std::string_view activity_badge_text(bool dormant) { return dormant ? "DORMANT" : "ACTIVE"; }

// last_activity_ starts at construction time so the reader has a value before start().
ActivityManager::ActivityManager(base::Clock& clock, BackendClient* backend, RealtimeClient* realtime,
                                 ActivityOptions options)
    : clock_(clock), backend_(backend), realtime_(realtime), options_(options), last_activity_(clock.now_ms()) {}

// Cancels both timers and the window subscription, whose callbacks capture this.
ActivityManager::~ActivityManager() { stop(); }

// A second start() does nothing. started_ is set before activity(), which returns early while not
// started; that first activity arms the idle timer.
void ActivityManager::start() {
    if (started_) return;
    started_ = true;
    log::info("{}", banner_rule);
    log::info("[ActivityManager] 🚀 Initializing Global Activity Manager");
    log::info("[ActivityManager] Idle timeout: {}s",
              std::chrono::duration_cast<std::chrono::seconds>(options_.idle_limit).count());
    log::info("[ActivityManager] Blur grace period: {}s",
              std::chrono::duration_cast<std::chrono::seconds>(options_.blur_grace).count());
    log::info("[ActivityManager] Running in desktop shell: {}", options_.in_shell ? "yes" : "no");
    log::info("{}", banner_rule);
    activity();
}

// Leaves dormant_ as it is; later reports are ignored because started_ is false.
void ActivityManager::stop() {
    started_ = false;
    idle_timer_.cancel();
    blur_timer_.cancel();
    shell_subscription_.reset();
}

// Outside the desktop window there is nothing to follow, and a warning is logged only when the
// options claimed the pages run there.
void ActivityManager::attach_shell(ShellBridge& shell) {
    if (!shell.in_shell()) {
        if (options_.in_shell)
            log::warn(
                "[ActivityManager] Could not attach window listeners: the pages are not shown by the desktop window");
        return;
    }
    // The subscription is a member, so the bridge stops calling us when we go.
    shell_subscription_ = shell.on_window_focus([this](bool focused) { focused ? window_focus() : window_blur(); });
}

void ActivityManager::handle_page_signal(const PageSignal& signal) {
    // Reports without a window (the page script always sends one) count for the whole program.
    const std::string& window = signal.window_id;
    switch (signal.kind) {
        case PageSignal::Kind::activity:
            // Input comes only from a page on screen.
            if (!window.empty() && shown_windows_.insert(window).second && !visible_) page_visible();
            return user_input();
        case PageSignal::Kind::hidden:
            if (!window.empty()) {
                shown_windows_.erase(window);
                if (!shown_windows_.empty()) return;  // another window is still on screen
            }
            return page_hidden();
        case PageSignal::Kind::visible:
            if (!window.empty()) shown_windows_.insert(window);
            return page_visible();
        case PageSignal::Kind::online:
            return;  // the network, not the user: the query cache answers it
    }
}

// With a 1'000 ms throttle, inputs at 0, 400 and 1'200 ms count only at 0 and 1'200; uncounted
// input neither moves last_activity_ nor restarts the idle timer.
void ActivityManager::user_input() {
    if (!started_) return;
    const auto now = clock_.steady();
    if (last_counted_input_ && now - *last_counted_input_ < options_.input_throttle) return;
    last_counted_input_ = now;
    activity();
}

// Input implies focus, so a pending blur countdown is dropped, and a new idle timer is set for
// idle_limit from now.
void ActivityManager::activity() {
    if (!started_) return;
    last_activity_ = clock_.now_ms();
    blur_timer_.cancel();
    if (dormant_) wake();
    // The timer is a member and is cancelled with us.
    idle_timer_ = clock_.call_after(options_.idle_limit, [this] { sleep("no activity"); });
}

// Visibility listeners hear the change even before start(). Hiding sends the manager dormant at
// once, without the blur grace.
void ActivityManager::page_hidden() {
    if (visible_) {
        visible_ = false;
        visibility_listeners_.notify(false);
    }
    if (!started_) return;
    idle_timer_.cancel();
    sleep("page hidden");
}

// wake() does nothing when already awake; activity() then restarts the idle countdown.
void ActivityManager::page_visible() {
    if (!visible_) {
        visible_ = true;
        visibility_listeners_.notify(true);
    }
    if (!started_) return;
    wake();
    activity();
}

void ActivityManager::window_focus() {
    if (!started_) return;
    blur_timer_.cancel();
    if (dormant_) wake();
    activity();
}

// Blur only starts the grace period; a focus within blur_grace cancels it in window_focus().
void ActivityManager::window_blur() {
    if (!started_) return;
    // The timer is a member and is cancelled with us.
    blur_timer_ = clock_.call_after(options_.blur_grace, [this] { sleep("window blurred"); });
}

// expires_at is compared in seconds: expires_at 1'000 with now 1'000'500 ms gives 1'000 ≤ 1'000,
// so the session is refreshed.
void ActivityManager::wake() {
    if (!dormant_) return;
    log::info("[ActivityManager] Waking up: resuming token refresh and live data");
    if (backend_) {
        backend_->start_auto_refresh();
        // Read the session once: one that expired while asleep is refreshed now (errors ignored).
        const auto& session = backend_->session();
        if (session && session->expires_at <= clock_.now_ms() / 1000) {
            backend_->refresh_session([](Result<Session> r) {
                if (!r) log::warn("[ActivityManager] Session refresh after waking failed: {}", r.error().message);
            });
        }
    }
    last_activity_ = clock_.now_ms();
    dormant_ = false;
    dormant_listeners_.notify(false);
}

// A failure to remove channels is logged and does not stop the switch: dormant_ is still set and
// listeners still hear true.
void ActivityManager::sleep(std::string_view reason) {
    if (dormant_) return;
    log::info("[ActivityManager] Going dormant ({}): pausing token refresh and removing realtime channels", reason);
    if (backend_) backend_->stop_auto_refresh();
    if (realtime_) {
        try {
            realtime_->remove_all_channels();
        } catch (const std::exception& e) {
            log::warn("[ActivityManager] Removing realtime channels failed: {}", e.what());
        }
    }
    dormant_ = true;
    dormant_listeners_.notify(true);
}

base::Subscription ActivityManager::on_dormant_change(std::function<void(bool)> fn) {
    return dormant_listeners_.add(std::move(fn));
}

base::Subscription ActivityManager::on_visibility_change(std::function<void(bool)> fn) {
    return visibility_listeners_.add(std::move(fn));
}

}  // namespace zv::app
