/*
 * Wraps one Asio io_context, run by a single thread, as the loop. run() drives it until stop().
 * run_until() runs it in short slices so a test can check a predicate. post() queues work, and
 * on_termination() keeps one signal wait re-armed. AsioClock puts timers on the same context and
 * shares a TimerState with the returned Timer, so cancelling and firing each see what the other
 * did.
 */
#include "net/event_loop.hpp"

#include "base/log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <optional>

namespace zv::net {

namespace asio = boost::asio;

namespace {

class AsioClock final : public base::Clock {
public:
    explicit AsioClock(asio::io_context& io) : io_(io) {}

    base::WallTime now() const override {
        return std::chrono::time_point_cast<base::Millis>(std::chrono::system_clock::now());
    }
    base::Millis steady() const override {
        return std::chrono::duration_cast<base::Millis>(std::chrono::steady_clock::now().time_since_epoch());
    }
    base::Timer call_after(base::Millis delay, std::function<void()> fn) override {
        auto state = std::make_shared<base::detail::TimerState>();
        auto timer = std::make_shared<asio::steady_timer>(io_, delay);
        // Only a weak pointer is held, because the pending wait handler owns the timer; once that
        // handler has run and released the timer, cancelling does nothing.
        state->on_cancel = [weak = std::weak_ptr<asio::steady_timer>(timer)] {
            if (auto t = weak.lock()) t->cancel();
        };
        timer->async_wait([state, timer, fn = std::move(fn)](boost::system::error_code ec) {
            // The cancelled flag covers a cancel that arrives after the timer expired but before
            // its handler ran, when the error code is no longer operation_aborted.
            if (ec == asio::error::operation_aborted || state->cancelled) return;  // Cancelled; nothing to do.
            state->fired = true;
            // Once the timer has fired there is nothing left to cancel, so the hook is dropped.
            state->on_cancel = nullptr;
            fn();
        });
        return base::Timer(std::move(state));
    }

private:
    asio::io_context& io_;
};

}  // namespace

struct EventLoop::Impl {
    asio::io_context io{1};
    AsioClock clock{io};
    std::optional<asio::signal_set> signals;
    std::function<void(int)> on_signal;

    void wait_signal() {
        // The handler re-arms itself after each signal, so every later SIGINT or SIGTERM is also
        // delivered; an error code (set cancelled or destroyed) ends the chain.
        signals->async_wait([this](boost::system::error_code ec, int sig) {  // The loop owns the set.
            if (ec) return;
            if (on_signal) on_signal(sig);
            wait_signal();
        });
    }
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::run() {
    {
        // The work guard keeps run() from returning when no handlers are pending, so only stop()
        // ends it.
        auto guard = asio::make_work_guard(impl_->io);
        for (;;) {
            try {
                // After an exception unwinds out of run(), the loop calls it again and the
                // remaining handlers continue.
                impl_->io.run();
                break;
            } catch (const std::exception& e) {
                log::error("Unhandled exception on the event loop: {}", e.what());
            }
        }
        // The guard goes first: releasing it later would stop the context again and make
        // the next run() return at once.
    }
    // stop() leaves the context stopped; restarting here lets a later run() or run_until() work.
    impl_->io.restart();
}

bool EventLoop::run_until(const std::function<bool()>& done, base::Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    impl_->io.restart();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        try {
            // The 10 ms slice bounds how long done() and the deadline go unchecked on an idle
            // loop; with a 100 ms timeout and no work, about ten slices pass before false.
            impl_->io.run_one_for(std::chrono::milliseconds(10));
        } catch (const std::exception& e) {
            log::error("Unhandled exception on the event loop: {}", e.what());
        }
        // stop() or running out of work marks the context stopped, and every later slice would
        // then return at once.
        if (impl_->io.stopped()) impl_->io.restart();
    }
    return true;
}

void EventLoop::stop() { impl_->io.stop(); }

void EventLoop::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void EventLoop::on_termination(std::function<void(int)> fn) {
    impl_->on_signal = std::move(fn);
    // The signal set is created only once; later calls just replace the callback.
    if (!impl_->signals) {
        impl_->signals.emplace(impl_->io, SIGINT, SIGTERM);
        impl_->wait_signal();
    }
}

base::Clock& EventLoop::clock() { return impl_->clock; }

asio::io_context& EventLoop::io() { return impl_->io; }

}  // namespace zv::net
