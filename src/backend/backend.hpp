// The embedded backend: our own service speaking the subset of the hosted platform's HTTP
// interface that the front end uses (auth/v1, rest/v1, functions/v1, storage/v1,
// realtime/v1) over SQLite. It runs on its own loop thread, inside the program on a loopback
// port by default, or alone (`zorvane backend`) for several users on a network.
//
//   backend::Backend server({.data_dir = paths.data_dir / "backend"});
//   server.functions().add("echo", [](const FunctionCall& c, auto reply) {
//       reply(FunctionResponse::json(200, c.body));
//   });
//   auto started = server.start();   // then server.base_url(), server.anon_key()
#pragma once

#include "backend/service.hpp"

#include <memory>
#include <string>

namespace zv::net {
class EventLoop;
}

namespace zv::backend {

class Backend {
public:
    explicit Backend(BackendOptions options);
    ~Backend();
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    /// Opens the database (applying migrations), loads or makes the keys, starts the loop
    /// thread and listens. Register functions before calling it.
    [[nodiscard]] Result<void> start();
    /// Stops listening, ends the loop thread and closes the database.
    void stop();

    /// "http://127.0.0.1:PORT" (no trailing slash).
    [[nodiscard]] std::string base_url() const;
    [[nodiscard]] std::uint16_t port() const;
    /// The public key clients send as apikey.
    [[nodiscard]] const std::string& anon_key() const;
    /// The secret key of trusted server-side callers (the demo market's writers, tests).
    [[nodiscard]] const std::string& service_key() const;
    [[nodiscard]] FunctionRegistry& functions();
    /// The loop handlers run on, for services that make network calls of their own.
    [[nodiscard]] net::EventLoop& loop();

    /// Runs `fn` with the context on the backend's loop and waits for it (tests, operator
    /// commands).
    void run_on_loop(const std::function<void(BackendContext&)>& fn);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Every migration of every part of the backend, in one list.
[[nodiscard]] std::vector<Migration> all_migrations();

}  // namespace zv::backend
