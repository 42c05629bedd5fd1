#include "base/clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace zv::base {

void Timer::cancel() {
    if (!state_ || state_->cancelled || state_->fired) return;
    state_->cancelled = true;
    if (auto hook = std::move(state_->on_cancel)) hook();
}

namespace {

// Keeps a repeating timer going: each firing re-arms the next one-shot before running the
// callback, so a callback that cancels the outer handle stops the chain.
struct Repeater : std::enable_shared_from_this<Repeater> {
    Clock* clock;  // The clock outlives its timers (owned by the loop or the test).
    Millis interval;
    std::function<void()> fn;
    std::weak_ptr<detail::TimerState> outer;
    Timer next;

    void arm() {
        next = clock->call_after(interval, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            auto outer_state = self->outer.lock();
            if (!outer_state || outer_state->cancelled) return;
            self->arm();
            auto keep = self;  // fn may cancel the outer handle, which drops the repeater.
            keep->fn();
        });
    }
};

}  // namespace

Timer Clock::call_every(Millis interval, std::function<void()> fn) {
    if (interval <= Millis(0)) interval = Millis(1);
    auto outer = std::make_shared<detail::TimerState>();
    auto repeater = std::make_shared<Repeater>();
    repeater->clock = this;
    repeater->interval = interval;
    repeater->fn = std::move(fn);
    repeater->outer = outer;
    repeater->arm();
    // The outer state owns the repeater; cancelling it cancels the pending one-shot.
    outer->on_cancel = [repeater]() mutable {
        repeater->next.cancel();
        repeater.reset();
    };
    return Timer(std::move(outer));
}

VirtualClock::VirtualClock(WallTime start) : now_(start) {}

WallTime VirtualClock::default_start() {
    // 2026-01-05T14:30:00Z is 09:30 in New York: the bell on a Monday.
    return WallTime(Millis(1767623400000LL));
}

Timer VirtualClock::call_after(Millis delay, std::function<void()> fn) {
    if (delay < Millis(0)) delay = Millis(0);
    auto state = std::make_shared<detail::TimerState>();
    auto key = std::make_pair(steady_ + delay, seq_++);
    queue_.emplace(key, Entry{state, std::move(fn)});
    state->on_cancel = [this, key] { queue_.erase(key); };  // The clock outlives the handle's use.
    return Timer(state);
}

void VirtualClock::advance(Millis by) {
    const Millis target = steady_ + (by < Millis(0) ? Millis(0) : by);
    const WallTime wall_target = now_ + (target - steady_);
    while (!queue_.empty()) {
        auto it = queue_.begin();
        if (it->first.first > target) break;
        // Step 1: move time to the timer's due moment so the callback sees its own "now".
        now_ += it->first.first - steady_;
        steady_ = it->first.first;
        // Step 2: take the entry out before running it; the callback may arm or cancel others.
        Entry entry = std::move(it->second);
        queue_.erase(it);
        entry.state->fired = true;
        entry.state->on_cancel = nullptr;
        entry.fn();
    }
    now_ = wall_target;
    steady_ = target;
}

std::size_t VirtualClock::pending() const { return queue_.size(); }

std::string to_iso8601(WallTime t) {
    const auto ms = t.time_since_epoch().count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long rem = static_cast<long>(ms % 1000);
    if (rem < 0) {
        rem += 1000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<WallTime> parse_iso8601(std::string_view s) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    WallTime t{sys_days{ymd}.time_since_epoch()};
    if (s.size() == 10) return t;
    int h = 0, mi = 0, sec = 0;
    if ((s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' ||
        !digits(s, 14, 2, mi))
        return std::nullopt;
    std::size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2, sec)) return std::nullopt;
        at += 3;
    }
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    t += hours(h) + minutes(mi) + seconds(sec);
    if (at < s.size() && s[at] == '.') {
        ++at;
        int scale = 100, ms = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            ms += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        t += milliseconds(ms);
    }
    if (at == s.size()) return t;  // no zone: read as UTC
    if (s[at] == 'Z' && at + 1 == s.size()) return t;
    if (s[at] == '+' || s[at] == '-') {
        int oh = 0, om = 0;
        if (!digits(s, at + 1, 2, oh)) return std::nullopt;
        std::size_t m = at + 3;
        if (m < s.size() && s[m] == ':') ++m;
        if (m < s.size() && !digits(s, m, 2, om)) return std::nullopt;
        const auto offset = hours(oh) + minutes(om);
        return s[at] == '+' ? t - offset : t + offset;
    }
    return std::nullopt;
}

}  // namespace zv::base
