#include "net/websocket.hpp"

#include "net/detail/byte_stream.hpp"
#include "net/detail/websocket_server.hpp"
#include "net/event_loop.hpp"
#include "net/url.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include <optional>

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

/// A close frame holds 125 bytes: the two-byte code and at most 123 of reason.
constexpr std::size_t max_close_reason = 123;

/// Codes a close frame may carry: the registered ones that are not reserved for reports
/// (1005, 1006, 1015), and the ranges left to libraries and applications.
bool is_sendable_close_code(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

/// The reason cut to what a close frame holds, without splitting a UTF-8 sequence.
std::string_view cut_reason(std::string_view reason) {
    if (reason.size() <= max_close_reason) return reason;
    std::size_t n = max_close_reason;
    while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    return reason.substr(0, n);
}

websocket::stream_base::timeout timeouts(const WebSocketOptions& options) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = options.handshake_timeout;
    t.idle_timeout = options.idle_timeout.count() > 0 ? websocket::stream_base::duration(options.idle_timeout)
                                                      : websocket::stream_base::none();
    t.keep_alive_pings = options.idle_timeout.count() > 0;
    return t;
}

/// Words for an error that ended an open connection.
std::string describe(beast::error_code ec) {
    if (ec == beast::error::timeout) return "Connection timed out";
    return ec.message();
}

/// One connection on either side, over a plain or a TLS stream. It owns its socket and keeps
/// itself alive: every pending operation holds a shared_ptr to it.
class Connection final : public WebSocket, public std::enable_shared_from_this<Connection> {
public:
    Connection(WebSocketHandlers handlers, const WebSocketOptions& options, detail::ByteStream stream)
        : ws_(std::move(stream)),
          handlers_(std::move(handlers)),
          options_(options),
          queue_(options.queue),
          deadline_(ws_.get_executor()),
          write_deadline_(ws_.get_executor()) {
        ws_.read_message_max(options_.message_limit);
    }

    ~Connection() override {
        if (registry_) registry_->open.erase(this);
    }

    // --- WebSocket ---

    bool send(std::string message) override { return queue(text_frame, std::move(message)); }
    bool send_binary(std::string message) override { return queue(binary_frame, std::move(message)); }

    void close(std::uint16_t code, std::string_view reason) override {
        notify_ = false;  // The owner asked; it needs no call back.
        if (state_ == WebSocketState::connecting) return finish(close_code::normal, {});
        if (state_ != WebSocketState::open) return;
        state_ = WebSocketState::closing;
        const auto sent = is_sendable_close_code(code) ? code : close_code::normal;
        close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(sent), cut_reason(reason));
        // Flushing the queue and the closing handshake together get one handshake's time; a
        // peer that stopped reading cannot keep the connection (or HttpServer::stop) waiting.
        deadline_.expires_after(options_.handshake_timeout);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;  // Cancelled: the connection ended first.
            if (auto self = weak.lock()) self->finish(close_code::normal, {});
        });
        pump();
    }

    WebSocketState state() const override { return state_; }

    WebSocketQueueStats queue() const override {
        return {.messages = queue_.size(), .bytes = queue_.bytes(), .dropped = queue_.dropped()};
    }

    // --- Server side ---

    void accept(detail::UpgradeRequest request, std::shared_ptr<detail::WebSocketRegistry> registry, Fields headers) {
        registry_ = std::move(registry);
        registry_->open[this] = weak_from_this();
        request_ = std::move(request);
        ws_.set_option(timeouts(options_));
        ws_.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::response_type& res) {
            res.set(http::field::server, "Zorvane");
            for (const auto& [name, value] : headers) res.insert(name, value);
        }));
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->connect_failed(ec, "WebSocket handshake failed");
            self->opened();
        });
    }

    // --- Client side ---

    void connect(Url url, const WebSocketClientOptions& client) {
        url_ = std::move(url);
        extra_headers_ = client.headers;
        user_agent_ = client.user_agent;
        // One deadline for resolve, connect, TLS and upgrade together.
        deadline_.expires_after(options_.handshake_timeout);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;  // Cancelled: the handshake finished first.
            auto self = weak.lock();
            if (!self || self->state_ != WebSocketState::connecting) return;
            self->timed_out_ = true;
            self->abort_io();  // The pending step fails and reports the timeout.
        });
        resolver_.emplace(ws_.get_executor());
        resolver_->async_resolve(url_.host, std::to_string(url_.port),
                                 [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                                     if (self->state_ != WebSocketState::connecting) return;  // abandoned
                                     if (ec) return self->connect_failed(ec, "Cannot resolve");
                                     self->on_resolved(found);
                                 });
    }

    /// Reports a failure found before any I/O, later on the loop like every other outcome.
    void fail_later(std::string reason) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), reason = std::move(reason)] {
            self->finish(close_code::abnormal, reason);
        });
    }

private:
    void on_resolved(const tcp::resolver::results_type& found) {
        ws_.next_layer().async_connect(found, [self = shared_from_this()](beast::error_code ec) {
            if (self->state_ != WebSocketState::connecting) return;  // abandoned
            if (ec) return self->connect_failed(ec, "Cannot connect to");
            if (!self->ws_.next_layer().is_tls()) return self->upgrade();
            self->ws_.next_layer().async_handshake([self](beast::error_code ec) {
                if (self->state_ != WebSocketState::connecting) return;  // abandoned
                if (ec) return self->connect_failed(ec, "TLS handshake failed with");
                self->upgrade();
            });
        });
    }

    void upgrade() {
        ws_.set_option(timeouts(options_));
        ws_.set_option(websocket::stream_base::decorator(
            [headers = std::move(extra_headers_), agent = std::move(user_agent_)](websocket::request_type& req) {
                req.set(http::field::user_agent, agent);
                for (const auto& [name, value] : headers) req.insert(name, value);
            }));
        ws_.async_handshake(url_.authority(), url_.target, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->connect_failed(ec, "WebSocket upgrade failed with");
            self->opened();
        });
    }

    void connect_failed(beast::error_code ec, std::string_view step) {
        if (state_ == WebSocketState::closed) return;  // Abandoned by its owner.
        if (timed_out_)
            return finish(close_code::abnormal, fmt::format("Connection to {} timed out", url_.host_port()));
        if (url_.host.empty()) return finish(close_code::abnormal, fmt::format("{}: {}", step, ec.message()));
        finish(close_code::abnormal, fmt::format("{} {}: {}", step, url_.host_port(), ec.message()));
    }

    // --- Open connection ---

    void opened() {
        deadline_.cancel();
        resolver_.reset();
        if (state_ != WebSocketState::connecting) return;
        state_ = WebSocketState::open;
        if (notify_ && handlers_.on_open) handlers_.on_open();
        if (state_ == WebSocketState::closed) return;
        do_read();
        pump();
    }

    // Each queued message is tagged with its frame kind.
    static constexpr std::uint8_t text_frame = 0;
    static constexpr std::uint8_t binary_frame = 1;

    bool queue(std::uint8_t kind, std::string message) {
        if (state_ != WebSocketState::connecting && state_ != WebSocketState::open) return false;
        if (!queue_.push({}, std::move(message), kind)) return false;
        pump();
        return true;
    }

    void do_read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) return read_failed(ec);
        if (state_ == WebSocketState::open && notify_) {
            const auto data = buffer_.cdata();
            const std::string_view message(static_cast<const char*>(data.data()), data.size());
            if (ws_.got_binary() && handlers_.on_binary)
                handlers_.on_binary(message);
            else if (handlers_.on_message)
                handlers_.on_message(message);
        }
        buffer_.consume(buffer_.size());
        if (state_ == WebSocketState::closed) return;
        do_read();  // Also while closing: the close operation needs the peer's answer.
    }

    void read_failed(beast::error_code ec) {
        if (state_ == WebSocketState::closed) return;
        // The peer's close frame arrived: Beast has answered it and torn the connection down.
        // Its code counts even when the teardown itself failed (the peer may already be gone).
        const auto& why = ws_.reason();
        if (ec == websocket::error::closed || why.code != websocket::close_code::none) {
            const std::uint16_t code = why.code == websocket::close_code::none ? close_code::no_status : why.code;
            return finish(code, std::string_view(why.reason.data(), why.reason.size()));
        }
        if (ec == websocket::error::message_too_big) return finish(close_code::too_big, "Message too big");
        // While our close frame is out, the close operation owns the socket and ends it.
        if (close_started_) return;
        finish(close_code::abnormal, describe(ec));
    }

    void pump() {
        if (writing_ || close_started_) return;
        if (state_ != WebSocketState::open && state_ != WebSocketState::closing) return;
        const bool text = queue_.front_tag() == text_frame;
        if (auto next = queue_.pop()) {
            writing_ = true;
            current_ = std::move(*next);
            arm_write_deadline();
            ws_.text(text);
            ws_.async_write(asio::buffer(current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->writing_ = false;
                self->current_.clear();
                self->write_deadline_.cancel();
                if (ec) return self->write_failed(ec);
                self->pump();
            });
            return;
        }
        if (state_ == WebSocketState::closing) {
            close_started_ = true;
            ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
                // Answered, timed out or failed: either way the connection is over, and the
                // owner who closed it asked for no report.
                self->finish(close_code::normal, {});
            });
        }
    }

    /// A peer that stops reading stalls our writes while it may still send (and so never
    /// looks idle): a write that takes longer than the limit ends the connection.
    void arm_write_deadline() {
        if (options_.write_timeout.count() <= 0) return;
        write_deadline_.expires_after(options_.write_timeout);
        write_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;  // Cancelled: the write completed.
            if (auto self = weak.lock(); self && self->writing_) self->finish(close_code::abnormal, "Write timed out");
        });
    }

    void write_failed(beast::error_code ec) {
        if (state_ == WebSocketState::closed) return;
        // A close frame from the peer fails the write too; the read reports it, with its code.
        if (ec == websocket::error::closed || ec == asio::error::operation_aborted) return;
        finish(close_code::abnormal, describe(ec));
    }

    void abort_io() {
        if (resolver_) resolver_->cancel();
        ws_.next_layer().close();
    }

    /// Ends the connection once; reports it unless the owner asked for the end.
    void finish(std::uint16_t code, std::string_view reason) {
        if (state_ == WebSocketState::closed) return;
        state_ = WebSocketState::closed;
        if (registry_) registry_->open.erase(this);  // open connections only
        deadline_.cancel();
        write_deadline_.cancel();
        abort_io();
        while (queue_.pop()) {}
        if (!notify_) return;
        notify_ = false;
        if (handlers_.on_close) handlers_.on_close(code, reason);
    }

    websocket::stream<detail::ByteStream> ws_;
    WebSocketHandlers handlers_;
    WebSocketOptions options_;
    WriteQueue queue_;
    beast::flat_buffer buffer_;
    std::string current_;
    WebSocketState state_ = WebSocketState::connecting;
    bool notify_ = true;
    bool writing_ = false;
    bool close_started_ = false;
    bool timed_out_ = false;
    websocket::close_reason close_reason_;
    asio::steady_timer deadline_;  // opening handshake (client), then closing
    asio::steady_timer write_deadline_;
    // Server side.
    std::shared_ptr<detail::WebSocketRegistry> registry_;
    detail::UpgradeRequest request_;
    // Client side.
    Url url_;
    std::optional<tcp::resolver> resolver_;
    Fields extra_headers_;
    std::string user_agent_;
};

}  // namespace

// --- Server side ---

namespace detail {

bool is_websocket_upgrade(const UpgradeRequest& request) { return websocket::is_upgrade(request); }

std::shared_ptr<WebSocket> accept_websocket(beast::tcp_stream stream, UpgradeRequest request,
                                            std::shared_ptr<WebSocketRegistry> registry, WebSocketHandlers handlers,
                                            WebSocketOptions options, Fields response_headers) {
    auto connection =
        std::make_shared<Connection>(std::move(handlers), options, detail::ByteStream(stream.release_socket()));
    connection->accept(std::move(request), std::move(registry), std::move(response_headers));
    return connection;
}

}  // namespace detail

// --- WebSocketClient ---

struct WebSocketClient::Impl {
    EventLoop& loop;
    WebSocketClientOptions options;
    std::shared_ptr<WebSocket> connection;
};

WebSocketClient::WebSocketClient(EventLoop& loop, WebSocketClientOptions options)
    : impl_(std::make_unique<Impl>(Impl{.loop = loop, .options = std::move(options), .connection = nullptr})) {}

WebSocketClient::~WebSocketClient() {
    if (impl_->connection) impl_->connection->close(close_code::going_away, {});
}

void WebSocketClient::connect(std::string_view url, WebSocketHandlers handlers) {
    if (impl_->connection) impl_->connection->close(close_code::going_away, {});
    impl_->connection.reset();
    auto& io = impl_->loop.io();
    const auto& options = impl_->options;

    // 1. The address: ws:// or wss:// only.
    auto parsed = parse_url(url);
    if (parsed && parsed->scheme != "ws" && parsed->scheme != "wss")
        parsed = fail("Invalid URL: not a ws:// or wss:// address");

    // 2. The transport: TLS needs a context and the host name it must verify.
    auto stream = [&]() -> Result<detail::ByteStream> {
        if (!parsed) return parsed.error();
        if (!parsed->tls()) return detail::ByteStream(io);
        auto context = detail::client_tls_context(options.ca_file);
        if (!context) return context.error();
        return detail::ByteStream::tls_client(io, *context, parsed->host);
    }();

    // 3. Start, or report the failure later on the loop like every other outcome.
    if (!stream) {
        auto failed = std::make_shared<Connection>(std::move(handlers), options.connection, detail::ByteStream(io));
        failed->fail_later(stream.error().message);
        impl_->connection = std::move(failed);
        return;
    }
    auto connection = std::make_shared<Connection>(std::move(handlers), options.connection, std::move(*stream));
    connection->connect(std::move(*parsed), options);
    impl_->connection = std::move(connection);
}

bool WebSocketClient::send(std::string message) {
    return impl_->connection && impl_->connection->send(std::move(message));
}

bool WebSocketClient::send_binary(std::string message) {
    return impl_->connection && impl_->connection->send_binary(std::move(message));
}

void WebSocketClient::close(std::uint16_t code, std::string_view reason) {
    if (impl_->connection) impl_->connection->close(code, reason);
}

WebSocketState WebSocketClient::state() const {
    return impl_->connection ? impl_->connection->state() : WebSocketState::closed;
}

WebSocketQueueStats WebSocketClient::queue() const {
    return impl_->connection ? impl_->connection->queue() : WebSocketQueueStats{};
}

}  // namespace zv::net
