/*
 * Runs a small HTTP/1.1 server on Boost.Beast: the acceptor makes one Session per connection,
 * which reads a request, hands it to the handler wrapped in an Exchange, writes the answer and
 * loops while keep-alive holds. A session can instead become an event stream, written through a
 * bounded WriteQueue with keepalive comments and a read probe that notices the peer leaving, or
 * give its socket to a WebSocket. ServerShared carries the options, handler, stopped flag and the
 * registries that stop() walks to close everything. Sessions live through the shared_ptrs held by
 * pending operations, Exchange and SseStream; Mode gates every entry point so calls made in the
 * wrong state do nothing.
 */
#include "net/http_server.hpp"

#include "base/log.hpp"
#include "net/detail/websocket_server.hpp"
#include "net/event_loop.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace detail {

// Shared by Impl and every Session. Sessions are keyed by raw pointer so a destructor can erase
// its entry with no live shared_ptr, and held weakly so the map never keeps a connection alive.
struct ServerShared {
    HttpServerOptions options;
    HttpHandler handler;
    bool stopped = false;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    std::shared_ptr<WebSocketRegistry> websockets = std::make_shared<WebSocketRegistry>();
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<ServerShared> shared)
        : stream_(std::move(socket)),
          shared_(std::move(shared)),
          queue_(shared_->options.sse_limits),
          keepalive_(stream_.get_executor()) {}

    // By now the weak_ptr in the map has expired, so stop() could not have locked this entry
    // anyway.
    ~Session() { shared_->sessions.erase(this); }

    void start() {
        // Registration waits for start() because weak_from_this() is empty until a shared_ptr owns
        // the session.
        shared_->sessions[this] = weak_from_this();
        boost::system::error_code ec;
        // The error_code overload means a peer that already reset leaves remote_ empty instead of
        // throwing.
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = ep.address().to_string();
        do_read();
    }

    void respond(HttpResponse r) {
        // Accepted only while the handler holds the request, so a second answer or one after
        // shutdown is ignored.
        if (mode_ != Mode::handling) return;
        // The response lives in a shared_ptr captured by the completion, keeping it valid for the
        // whole async_write.
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(11);
        res->result(static_cast<unsigned>(r.status));
        res->set(http::field::server, "Zorvane");
        if (!r.content_type.empty()) res->set(http::field::content_type, r.content_type);
        // insert rather than set: a name given both by the defaults and by the handler is sent
        // twice, defaults first.
        for (const auto& [k, v] : shared_->options.default_headers) res->insert(k, v);
        for (const auto& [k, v] : r.headers) res->insert(k, v);
        res->body() = std::move(r.body);
        // After stop() every answer carries Connection: close, and the completion then shuts the
        // socket instead of reading again.
        res->keep_alive(keep_alive_ && !shared_->stopped);
        res->prepare_payload();
        if (head_) res->body().clear();  // HEAD: headers (with the real length) only.
        mode_ = Mode::writing;
        stream_.expires_after(shared_->options.write_timeout);
        // A failed write or a non-keep-alive answer closes the connection; otherwise the next
        // request is read on the same socket.
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            if (ec) return self->shutdown();
            if (!res->keep_alive()) return self->shutdown();
            self->do_read();
        });
    }

    void start_events(const Fields& extra) {
        if (mode_ != Mode::handling) return;
        // The mode changes before pump(), which writes nothing outside events mode.
        mode_ = Mode::events;
        // The head is written raw, bypassing Beast: there is no Content-Length and the body ends
        // when the socket closes. The retry field asks the browser to wait 1000 ms before
        // reconnecting.
        std::string head =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream; charset=utf-8\r\n"
            "Cache-Control: no-cache, no-transform\r\n"
            "Connection: close\r\n"
            "X-Accel-Buffering: no\r\n";
        for (const auto& [k, v] : shared_->options.default_headers) head += k + ": " + v + "\r\n";
        for (const auto& [k, v] : extra) head += k + ": " + v + "\r\n";
        head += "\r\nretry: 1000\n\n";
        // The head goes through the same queue with an empty key, ahead of any event, so it is
        // written first.
        queue_.push({}, std::move(head));
        pump();
        // The client sends nothing more on an event stream; a read that ends means it left.
        stream_.expires_never();
        probe();
        arm_keepalive();
    }

    std::shared_ptr<WebSocket> accept_websocket(WebSocketHandlers handlers, WebSocketOptions options) {
        if (mode_ != Mode::handling) return nullptr;
        // Still in handling mode here, so respond() accepts the 426.
        if (!detail::is_websocket_upgrade(parser_->get())) {
            auto answer = HttpResponse::text(426, "This address expects a WebSocket upgrade");
            answer.headers.emplace_back("Upgrade", "websocket");
            respond(std::move(answer));
            return nullptr;
        }
        // A stopping server closes an upgrade request instead of taking it over.
        if (shared_->stopped) {
            shutdown();
            return nullptr;
        }
        // The stream and the parsed request move to the WebSocket; this session ends here.
        mode_ = Mode::upgraded;
        // After the move, shutdown() sees Mode::upgraded and leaves the socket alone.
        return detail::accept_websocket(std::move(stream_), parser_->release(), shared_->websockets,
                                        std::move(handlers), std::move(options), shared_->options.default_headers);
    }

    // Builds one frame; for example event "tick" with data "a\r\nb" gives "event: tick\ndata:
    // a\ndata: b\n\n", and empty data still gives one "data: " line.
    bool send_event(std::string_view event, std::string_view data, std::string_view key) {
        if (mode_ != Mode::events) return false;
        std::string frame;
        frame.reserve(data.size() + event.size() + 32);
        if (!event.empty()) {
            frame += "event: ";
            frame += event;
            frame += '\n';
        }
        // Each line of the payload becomes its own data line; the reader joins them with "\n".
        std::size_t start = 0;
        for (;;) {
            const auto nl = data.find('\n', start);
            std::string_view line = data.substr(start, nl == std::string_view::npos ? data.npos : nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            frame += "data: ";
            frame += line;
            frame += '\n';
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
        frame += '\n';
        // ok is false when the queue refuses the frame; pump() runs either way to keep writing
        // what is queued.
        const bool ok = queue_.push(key, std::move(frame));
        pump();
        return ok;
    }

    void close_events() {
        on_close_ = nullptr;  // The owner asked; it needs no call back.
        end_events();
    }
    void close_events_when_sent() {
        on_close_ = nullptr;
        close_when_sent_ = true;
        // If a write is running or frames remain, pump() ends the stream once the queue drains.
        if (!writing_ && queue_.empty()) end_events();
    }
    [[nodiscard]] bool events_open() const { return mode_ == Mode::events; }
    // Outside events mode a non-empty fn runs at once, so a callback registered after the stream
    // ended still runs.
    void set_on_close(std::function<void()> fn) {
        if (mode_ == Mode::events)
            on_close_ = std::move(fn);
        else if (fn)
            fn();
    }
    [[nodiscard]] std::size_t dropped() const { return queue_.dropped(); }
    [[nodiscard]] std::size_t coalesced() const { return queue_.coalesced(); }

    // Used by stop(). Upgraded sessions are left to the WebSocket; event streams go through
    // end_events() so the keepalive timer is cancelled.
    void force_close() {
        if (mode_ == Mode::upgraded) return;
        if (mode_ == Mode::events) return end_events();
        shutdown();
    }

private:
    enum class Mode { reading, handling, writing, events, closed, upgraded };

    // A Beast parser takes one message, so each request gets a fresh one, while buffer_ persists
    // so bytes already read past the last request are kept.
    void do_read() {
        if (shared_->stopped) return shutdown();
        mode_ = Mode::reading;
        parser_.emplace();
        parser_->body_limit(shared_->options.body_limit);
        parser_->header_limit(32 * 1024);
        // One deadline covers the headers and body of the whole request.
        stream_.expires_after(shared_->options.read_timeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // The unread rest of the body stays on the socket, so keep-alive is dropped and the
        // connection closes after the 413; handling mode lets respond() accept it.
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            mode_ = Mode::handling;
            return respond(HttpResponse::text(413, "Request body too large"));
        }
        if (ec) return shutdown();  // End of stream, timeout, reset: nothing to answer.
        auto& req = parser_->get();
        HttpRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        const auto q = r.target.find('?');
        // The path is the part before the first '?', passed through url_decode; the query stays
        // raw, e.g. "/s?x=1" gives query "x=1".
        r.path = url_decode(std::string_view(r.target).substr(0, q));
        if (q != std::string::npos) r.query = r.target.substr(q + 1);
        for (const auto& f : req) {
            std::string name(f.name_string());
            // Names are lower-cased; values are kept as sent.
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            r.headers.emplace_back(std::move(name), std::string(f.value()));
        }
        r.body = std::move(req.body());
        r.remote = remote_;
        keep_alive_ = req.keep_alive();
        head_ = req.method() == http::verb::head;
        mode_ = Mode::handling;
        // No timer runs while the handler works, so an answer may come much later.
        stream_.expires_never();
        if (shared_->stopped) return shutdown();
        try {
            // The Exchange holds a shared_ptr, keeping the session alive until it answers or is
            // dropped.
            shared_->handler(r, Exchange(shared_from_this()));
        } catch (const std::exception& e) {
            // The Exchange was destroyed during unwinding and has answered 500.
            log::error("HTTP handler failed for {} {}: {}", r.method, r.path, e.what());
        }
    }

    void pump() {
        // Only one write may be outstanding on a stream at a time; current_ keeps the bytes alive
        // until it completes.
        if (writing_ || mode_ != Mode::events) return;
        auto next = queue_.pop();
        if (!next) {
            if (close_when_sent_) end_events();
            return;
        }
        writing_ = true;
        current_ = std::move(*next);
        // A reader that stalls past write_timeout fails the write, which ends the stream through
        // peer_gone().
        stream_.expires_after(shared_->options.write_timeout);
        asio::async_write(stream_, asio::buffer(current_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (ec) return self->peer_gone();
                              self->pump();
                          });
    }

    // Reads and discards whatever arrives; any error, including the cancel caused by closing, ends
    // the stream, and peer_gone() ignores it outside events mode.
    void probe() {
        stream_.socket().async_read_some(asio::buffer(probe_),
                                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                             if (ec) return self->peer_gone();
                                             self->probe();
                                         });
    }

    // The comment is queued only when nothing is queued or being written, so it never delays a
    // real event; the weak capture keeps a pending wait from holding the session alive.
    void arm_keepalive() {
        keepalive_.expires_after(shared_->options.sse_keepalive);
        keepalive_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;  // Cancelled with the stream.
            auto self = weak.lock();
            if (!self || self->mode_ != Mode::events) return;
            if (self->queue_.empty() && !self->writing_) {
                self->queue_.push({}, ": keepalive\n\n");
                self->pump();
            }
            self->arm_keepalive();
        });
    }

    // on_close_ is moved out first so the callback runs once, after the stream is already closed.
    void peer_gone() {
        if (mode_ != Mode::events) return;
        auto cb = std::move(on_close_);
        end_events();
        if (cb) cb();
    }

    void end_events() {
        if (mode_ != Mode::events) return;
        keepalive_.cancel();
        shutdown();
    }

    // Closing cancels pending reads, writes and probes; their completions see errors and stop.
    void shutdown() {
        if (mode_ == Mode::upgraded) return;  // The stream belongs to a WebSocket now.
        mode_ = Mode::closed;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<ServerShared> shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string remote_;
    Mode mode_ = Mode::reading;
    bool keep_alive_ = false;
    bool head_ = false;
    // Event-stream state.
    WriteQueue queue_;
    bool writing_ = false;
    bool close_when_sent_ = false;
    std::string current_;
    std::function<void()> on_close_;
    asio::steady_timer keepalive_;
    // Scratch space for probe(); its contents are never read.
    char probe_[64];
};

}  // namespace detail

// --- SseStream ---

SseStream::~SseStream() { close(); }
// A handle whose session is gone reports closed and zero counters.
bool SseStream::send(std::string_view event, std::string_view data, std::string_view key) {
    return session_ && session_->send_event(event, data, key);
}
void SseStream::close() {
    if (session_) session_->close_events();
}
void SseStream::close_when_sent() {
    if (session_) session_->close_events_when_sent();
}
bool SseStream::is_open() const { return session_ && session_->events_open(); }
void SseStream::on_close(std::function<void()> fn) {
    if (session_) session_->set_on_close(std::move(fn));
}
std::size_t SseStream::dropped() const { return session_ ? session_->dropped() : 0; }
std::size_t SseStream::coalesced() const { return session_ ? session_->coalesced() : 0; }

// --- Exchange ---

Exchange& Exchange::operator=(Exchange&& other) noexcept {
    // The exchange being overwritten answers 500 first if it was unanswered, as the destructor
    // does.
    if (this != &other) {
        if (session_) session_->respond(HttpResponse::text(500, "Internal error"));
        session_ = std::move(other.session_);
    }
    return *this;
}

Exchange::~Exchange() {
    if (session_) session_->respond(HttpResponse::text(500, "Internal error"));
}

void Exchange::respond(HttpResponse response) {
    if (!session_) return;
    // session_ is emptied before the call, so answered() turns true, a second respond() does
    // nothing and the destructor sends no 500.
    auto s = std::move(session_);
    s->respond(std::move(response));
}

std::shared_ptr<WebSocket> Exchange::accept_websocket(WebSocketHandlers handlers, WebSocketOptions options) {
    if (!session_) return nullptr;
    auto s = std::move(session_);
    return s->accept_websocket(std::move(handlers), std::move(options));
}

std::unique_ptr<SseStream> Exchange::start_events(Fields extra_headers) {
    if (!session_) return nullptr;
    auto s = std::move(session_);
    s->start_events(extra_headers);
    // If the session was not in handling mode, start_events() did nothing and the handle simply
    // reports closed.
    return std::make_unique<SseStream>(std::move(s));
}

// --- HttpServer ---

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    explicit Impl(EventLoop& l) : loop(l), acceptor(l.io()) {}
    EventLoop& loop;
    tcp::acceptor acceptor;
    std::shared_ptr<detail::ServerShared> shared = std::make_shared<detail::ServerShared>();
    std::uint16_t port = 0;

    void accept() {
        acceptor.async_accept([weak = weak_from_this()](beast::error_code ec, tcp::socket socket) {
            auto self = weak.lock();
            // operation_aborted comes from stop() closing the acceptor; other accept errors are
            // logged and accepting continues.
            if (!self || ec == asio::error::operation_aborted || self->shared->stopped) return;
            if (!ec) {
                // Disables Nagle so small answers and event frames go out at once; a failure here
                // is not treated as an error.
                socket.set_option(tcp::no_delay(true), ec);
                std::make_shared<detail::Session>(std::move(socket), self->shared)->start();
            } else {
                log::warn("HTTP accept failed: {}", ec.message());
            }
            self->accept();
        });
    }
};

HttpServer::HttpServer(EventLoop& loop, HttpServerOptions options, HttpHandler handler)
    : impl_(std::make_shared<Impl>(loop)) {
    impl_->shared->options = std::move(options);
    impl_->shared->handler = std::move(handler);
}

HttpServer::~HttpServer() { stop(); }

Result<std::uint16_t> HttpServer::start() {
    beast::error_code ec;
    // The bind address must be an IP literal; a host name fails here.
    const auto address = asio::ip::make_address(impl_->shared->options.bind, ec);
    if (ec) return fail("Invalid bind address " + impl_->shared->options.bind);
    const tcp::endpoint endpoint(address, impl_->shared->options.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    // reuse_address lets a restarted server bind a port whose old connections are still in
    // TIME_WAIT.
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return fail(
            fmt::format("Cannot listen on {}:{}: {}", impl_->shared->options.bind, endpoint.port(), ec.message()));
    // With port 0 the system picks one, and local_endpoint() reports which.
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    return impl_->port;
}

void HttpServer::stop() {
    // Safe to call twice; the destructor calls it again.
    if (impl_->shared->stopped) return;
    impl_->shared->stopped = true;
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    // Copy first: closing a session may destroy it, which edits the map.
    std::vector<std::shared_ptr<detail::Session>> open;
    for (auto& [ptr, weak] : impl_->shared->sessions)
        if (auto s = weak.lock()) open.push_back(std::move(s));
    for (auto& s : open) s->force_close();
    std::vector<std::shared_ptr<WebSocket>> sockets;
    // WebSockets are copied out the same way; each close sends going_away.
    for (auto& [ptr, weak] : impl_->shared->websockets->open)
        if (auto ws = weak.lock()) sockets.push_back(std::move(ws));
    for (auto& ws : sockets) ws->close(close_code::going_away, "Server stopping");
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::size_t HttpServer::connections() const {
    // Both registries hold entries only for open connections: sessions erase themselves on
    // destruction.
    return impl_->shared->sessions.size() + impl_->shared->websockets->open.size();
}

}  // namespace zv::net
