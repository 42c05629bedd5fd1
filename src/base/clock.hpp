// Time for the whole program, injectable: the real clock runs on the event loop, the
// virtual clock runs timers only when a test advances it. Code that needs "now" or a
// timer takes a Clock& and never reads the system clock itself.
//
//   base::Timer t = clock.call_after(std::chrono::seconds(2), [this] { refresh(); });
//   clock_for_tests.advance(std::chrono::seconds(2));   // runs refresh()
//   t.cancel();                                          // or let it go out of scope
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

using Millis = std::chrono::milliseconds;
/// Wall-clock time with millisecond precision (what the browser's Date.now() would give).
using WallTime = std::chrono::time_point<std::chrono::system_clock, Millis>;

namespace detail {
struct TimerState {
    bool cancelled = false;
    bool fired = false;
    std::function<void()> on_cancel;  // set by the clock that armed the timer
};
}  // namespace detail

/// Handle of one armed timer. Move-only; cancels the timer when destroyed, so a timer owned
/// by a page or loader can never fire after its owner is gone.
class [[nodiscard]] Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    /// Stops the timer; a no-op when it already fired or was cancelled.
    void cancel();
    /// True while the timer is armed (not fired, not cancelled). Repeating timers stay active.
    [[nodiscard]] bool active() const { return state_ && !state_->cancelled && !state_->fired; }

private:
    std::shared_ptr<detail::TimerState> state_;
};

/// Source of the current time and of timers. All calls happen on the owning loop's thread.
class Clock {
public:
    virtual ~Clock() = default;

    /// Current wall time.
    [[nodiscard]] virtual WallTime now() const = 0;
    /// Monotonic time since an arbitrary epoch; use for measuring intervals.
    [[nodiscard]] virtual Millis steady() const = 0;
    /// Runs `fn` once after `delay` (immediately-due timers still run asynchronously).
    [[nodiscard]] virtual Timer call_after(Millis delay, std::function<void()> fn) = 0;
    /// Runs `fn` every `interval`, first after one interval, until the handle is cancelled.
    [[nodiscard]] Timer call_every(Millis interval, std::function<void()> fn);

    /// Milliseconds since the Unix epoch, as pages and stored records use them.
    [[nodiscard]] std::int64_t now_ms() const { return now().time_since_epoch().count(); }
};

/// A clock whose time stands still until advance() moves it. Due timers fire in order of
/// their due time (ties in order of arming), each seeing now() equal to its due time.
/// Timers armed by a firing callback fire in the same advance() when they fall due in it.
class VirtualClock final : public Clock {
public:
    /// Starts at 2026-01-05T14:30:00Z (a Monday during US market hours) unless told otherwise.
    explicit VirtualClock(WallTime start = default_start());

    [[nodiscard]] WallTime now() const override { return now_; }
    [[nodiscard]] Millis steady() const override { return steady_; }
    [[nodiscard]] Timer call_after(Millis delay, std::function<void()> fn) override;

    /// Moves time forward by `by`, firing every timer that falls due on the way.
    void advance(Millis by);
    /// Fires timers already due (delay 0) without moving time.
    void run_due() { advance(Millis(0)); }
    /// Jumps the wall clock (as a user changing the system time would); fires nothing.
    void set_wall_time(WallTime t) { now_ = t; }
    /// Number of armed, not yet fired timers.
    [[nodiscard]] std::size_t pending() const;

    static WallTime default_start();

private:
    struct Entry {
        std::shared_ptr<detail::TimerState> state;
        std::function<void()> fn;
    };
    WallTime now_;
    Millis steady_{0};
    std::uint64_t seq_ = 0;
    std::map<std::pair<Millis, std::uint64_t>, Entry> queue_;  // keyed by (steady due time, arming order)
};

/// Formats a wall time as ISO 8601 UTC with milliseconds: 2026-01-05T14:30:00.000Z.
[[nodiscard]] std::string to_iso8601(WallTime t);
/// Reads an ISO date or time: "2026-03-10" (midnight UTC), "2026-03-10T15:00", "...:00.250Z",
/// "... 15:00:00", "...+01:00" or "...-0500"; no zone reads as UTC. Nothing when unreadable.
[[nodiscard]] std::optional<WallTime> parse_iso8601(std::string_view text);

}  // namespace zv::base
