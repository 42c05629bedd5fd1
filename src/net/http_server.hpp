// A small HTTP/1.1 server with server-sent-event streams and WebSocket upgrades, for the UI
// server and the embedded backend. Handlers run on the server's event loop; each request is
// answered once through its Exchange, at once or later (after a remote call settles).
//
//   net::HttpServer server(loop, {.port = 0}, [](const net::HttpRequest& r, net::Exchange ex) {
//       ex.respond(net::HttpResponse::text(200, "hello"));
//   });
//   auto port = server.start();
#pragma once

#include "base/clock.hpp"
#include "base/result.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"
#include "net/write_queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zv::net {

class EventLoop;

namespace detail {
class Session;
}

/// One open server-sent-event stream. Bounded (see WriteQueue): events with a key replace a
/// queued, unsent event of the same key. Closing the handle or destroying it ends the
/// response. All calls on the server's loop thread.
class SseStream {
public:
    explicit SseStream(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
    ~SseStream();
    SseStream(const SseStream&) = delete;
    SseStream& operator=(const SseStream&) = delete;

    /// Queues one event. `data` may span lines; each line becomes its own "data:" line.
    /// Returns false when the stream is closed or the event was refused as oversize.
    bool send(std::string_view event, std::string_view data, std::string_view coalesce_key = {});
    /// Ends the stream (after nothing: queued events are discarded).
    void close();
    /// Ends the stream once the events queued so far are written.
    void close_when_sent();
    [[nodiscard]] bool is_open() const;
    /// Called once, on the loop, when the peer goes away or the stream is closed.
    void on_close(std::function<void()> fn);
    /// Counters of the stream's write queue (for diagnostics and tests).
    [[nodiscard]] std::size_t dropped() const;
    [[nodiscard]] std::size_t coalesced() const;

private:
    std::shared_ptr<detail::Session> session_;
};

/// The answer-once handle of one request. Dropping it unanswered answers 500, so a handler
/// that forgets a path cannot leave the browser hanging.
class Exchange {
public:
    explicit Exchange(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
    Exchange(Exchange&&) noexcept = default;
    Exchange& operator=(Exchange&&) noexcept;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange();

    void respond(HttpResponse response);
    /// Answers with an event stream ("text/event-stream") and returns its handle.
    [[nodiscard]] std::unique_ptr<SseStream> start_events(Fields extra_headers = {});
    /// Upgrades the request to a WebSocket and returns the connection, which keeps itself
    /// alive until it closes (see websocket.hpp). A request that is not an upgrade
    /// (`request.header("upgrade")` is not "websocket") is answered 426 and gets nullptr; a
    /// malformed upgrade is answered 400 (426 for an unsupported version) and its on_close
    /// follows.
    [[nodiscard]] std::shared_ptr<WebSocket> accept_websocket(WebSocketHandlers handlers,
                                                              WebSocketOptions options = {});
    [[nodiscard]] bool answered() const { return !session_; }

private:
    std::shared_ptr<detail::Session> session_;
};

using HttpHandler = std::function<void(const HttpRequest&, Exchange)>;

struct HttpServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;              ///< 0 picks a free port
    std::size_t body_limit = 1u << 20;   ///< larger bodies get 413
    base::Millis read_timeout{30'000};   ///< per request, headers and body
    base::Millis write_timeout{15'000};  ///< per write; a stalled reader is dropped
    base::Millis sse_keepalive{15'000};  ///< comment line on idle event streams
    WriteQueueLimits sse_limits{.max_items = 128, .max_bytes = 2u << 20};
    Fields default_headers;  ///< added to every answer
};

class HttpServer {
public:
    HttpServer(EventLoop& loop, HttpServerOptions options, HttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds and starts accepting; returns the bound port.
    [[nodiscard]] Result<std::uint16_t> start();
    /// Stops accepting and closes every open connection. WebSocket connections are sent a
    /// close frame (close_code::going_away) and end when the peer answers, or at most their
    /// handshake_timeout later, while the loop runs; their on_close handlers are not called.
    void stop();
    [[nodiscard]] std::uint16_t port() const;
    /// Open connections (including event streams and WebSockets).
    [[nodiscard]] std::size_t connections() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zv::net
