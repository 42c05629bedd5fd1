// The event loop that one component's state lives on. The core owns one, the embedded
// backend another; everything that touches a component's state runs on its loop's thread,
// and other threads hand work over with post().
//
//   net::EventLoop loop;
//   auto t = loop.clock().call_after(std::chrono::seconds(1), [&] { loop.stop(); });
//   loop.run();
#pragma once

#include "base/clock.hpp"
#include "net/asio_fwd.hpp"

#include <functional>
#include <memory>

namespace zv::net {

class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// Runs handlers on the calling thread until stop(). Exceptions escaping a handler are
    /// logged and the loop goes on: a bug in one page must not end the program.
    void run();
    /// Runs handlers until `done()` is true or `timeout` passes; true when done. For tests.
    bool run_until(const std::function<bool()>& done, base::Millis timeout);
    /// Makes run() return. Thread-safe.
    void stop();
    /// Queues `fn` to run on the loop's thread. Thread-safe.
    void post(std::function<void()> fn);
    /// Calls `fn` on the loop when the process receives SIGINT or SIGTERM.
    void on_termination(std::function<void(int signal)> fn);

    /// The real clock, whose timers run on this loop.
    [[nodiscard]] base::Clock& clock();
    /// The Asio context, for net's own sockets.
    [[nodiscard]] boost::asio::io_context& io();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::net
