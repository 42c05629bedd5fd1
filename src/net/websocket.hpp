// WebSocket connections for the realtime channels. The server side comes from an HTTP
// handler that upgrades its request (Exchange::accept_websocket in http_server.hpp); the
// client side is WebSocketClient, for ws:// and wss:// URLs. Both are bounded like every
// stream here: one write in flight behind a WriteQueue, a size limit on incoming messages,
// deadlines on the handshakes and pings on idle connections.
//
//   net::WebSocketClient ws(loop);
//   ws.connect("wss://example.com/realtime/v1/websocket?apikey=k", {.on_message = [](std::string_view m) { ... }});
//   ws.send(R"({"topic":"realtime:prices","event":"phx_join","payload":{},"ref":"1"})");
#pragma once

#include "base/clock.hpp"
#include "net/http.hpp"
#include "net/write_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::net {

class EventLoop;

/// Close codes (RFC 6455, section 7.4.1) that this program sends or reports.
namespace close_code {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;  ///< server stopping, client leaving
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t no_status = 1005;  ///< the peer's close frame had no code
inline constexpr std::uint16_t abnormal =
    1006;  ///< ended without a close frame: network error, timeout, failed connect
inline constexpr std::uint16_t policy_violation = 1008;
inline constexpr std::uint16_t too_big = 1009;  ///< a message exceeded the receiver's limit
inline constexpr std::uint16_t internal_error = 1011;
}  // namespace close_code

enum class WebSocketState { connecting, open, closing, closed };

/// Limits and deadlines of one connection, on either side.
struct WebSocketOptions {
    /// Largest incoming message; a bigger one closes the connection with close_code::too_big.
    std::size_t message_limit = 1u << 20;
    /// Outgoing messages waiting behind the one being written. When a limit would be
    /// exceeded the OLDEST queued messages are dropped: a stalled peer costs bounded memory
    /// and, once it reads again, receives the newest messages.
    WriteQueueLimits queue{.max_items = 1024, .max_bytes = 8u << 20};
    /// Deadline of the opening handshake (client: resolve, connect, TLS and upgrade
    /// together) and, separately, of closing (queued messages, then the closing handshake).
    base::Millis handshake_timeout{30'000};
    /// With nothing received for half of this a ping is sent; with nothing received for
    /// all of it the connection is dropped (close_code::abnormal). Zero turns both off.
    base::Millis idle_timeout{30'000};
    /// One message's write taking longer than this drops the connection (close_code::abnormal):
    /// the peer has stopped reading. Zero turns it off.
    base::Millis write_timeout{30'000};
};

/// What a connection reports, always on its loop's thread. Each may be empty.
struct WebSocketHandlers {
    /// The handshake completed.
    std::function<void()> on_open;
    /// One complete incoming message (text, and binary too when on_binary is empty); the view
    /// is valid during the call.
    std::function<void(std::string_view message)> on_message;
    /// One complete incoming binary message, for protocols that tell the two kinds apart.
    std::function<void(std::string_view bytes)> on_binary;
    /// Called once when the connection ends for a reason this side did not ask for: the
    /// peer's close frame (with its code and reason), a failed connect or handshake, a
    /// network error or timeout (close_code::abnormal with a message), an oversize message
    /// (close_code::too_big). Not called after close(), after HttpServer::stop() or after
    /// the WebSocketClient is destroyed.
    std::function<void(std::uint16_t code, std::string_view reason)> on_close;
};

struct WebSocketQueueStats {
    std::size_t messages = 0;  ///< queued, not yet written
    std::size_t bytes = 0;     ///< their total size
    std::size_t dropped = 0;   ///< dropped to respect the limits, since the connection opened
};

/// One open connection. The server side keeps itself alive until it closes, so callers may
/// hold it by weak_ptr (a registry of subscribers) or shared_ptr. All calls on the loop's
/// thread.
class WebSocket {
public:
    virtual ~WebSocket() = default;

    /// Queues a text message (UTF-8). Messages sent while still connecting go out once the
    /// handshake completes. Returns false when closing or closed, or when the message is
    /// larger than the queue's byte limit on its own.
    virtual bool send(std::string message) = 0;
    /// As send, as a binary message.
    virtual bool send_binary(std::string message) = 0;
    /// Sends what is queued, then the close frame; no on_close follows. While connecting,
    /// abandons the connection at once. Codes the protocol reserves become close_code::normal;
    /// the reason is cut to the 123 bytes a close frame holds.
    virtual void close(std::uint16_t code = close_code::normal, std::string_view reason = {}) = 0;
    [[nodiscard]] virtual WebSocketState state() const = 0;
    [[nodiscard]] virtual WebSocketQueueStats queue() const = 0;

    [[nodiscard]] bool is_open() const { return state() == WebSocketState::open; }
};

struct WebSocketClientOptions {
    WebSocketOptions connection;
    Fields headers;       ///< extra headers on the upgrade request
    std::string ca_file;  ///< PEM certificates to trust besides the system store
    std::string user_agent = "Zorvane";
};

/// The client side of one connection at a time. Connecting again, or destroying the client,
/// closes the current connection (close_code::going_away) without calling its handlers:
/// handlers may capture the owner by reference. Reconnecting is the caller's choice: a new
/// connect() is cheap (the TLS context is shared). All calls on the loop's thread.
class WebSocketClient {
public:
    explicit WebSocketClient(EventLoop& loop, WebSocketClientOptions options = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    /// Starts connecting to a ws:// or wss:// URL; the query string is sent as written.
    /// Exactly one of on_open or on_close follows, later on the loop (never inside this
    /// call); an invalid URL is reported through on_close too (close_code::abnormal).
    void connect(std::string_view url, WebSocketHandlers handlers);
    /// As WebSocket::send; false when there is no connection.
    bool send(std::string message);
    /// As WebSocket::send_binary.
    bool send_binary(std::string message);
    /// As WebSocket::close.
    void close(std::uint16_t code = close_code::normal, std::string_view reason = {});
    [[nodiscard]] WebSocketState state() const;
    [[nodiscard]] bool is_open() const { return state() == WebSocketState::open; }
    [[nodiscard]] WebSocketQueueStats queue() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::net
