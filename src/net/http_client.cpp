#include "net/http_client.hpp"
#include "base/text.hpp"

#include "net/detail/byte_stream.hpp"
#include "net/event_loop.hpp"
#include "net/url.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

/// Response headers beyond this are a broken or hostile server.
constexpr std::uint32_t response_header_limit = 64 * 1024;

using base::iequals;

/// An HTTP token (method, header name): visible characters other than separators.
bool is_token(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

/// A header value must not end the header early: no CR, LF or NUL.
bool is_header_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::string_view HttpClientResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

namespace detail {

class HttpCall;

/// One connection to one host, plain or TLS, that carries one request at a time and may be
/// kept for the next.
struct HttpConnection {
    explicit HttpConnection(ByteStream s) : stream(std::move(s)) {}
    ByteStream stream;
    beast::flat_buffer buffer;
    std::chrono::steady_clock::time_point idle_since;
};

struct HttpClientState {
    HttpClientState(EventLoop& l, HttpClientOptions o) : loop(l), options(std::move(o)) {}

    EventLoop& loop;
    HttpClientOptions options;
    bool alive = true;  // false once the client is destroyed: no more callbacks
    HttpCallId next_id = 1;
    std::unordered_map<const HttpCall*, std::weak_ptr<HttpCall>> calls;
    std::unordered_map<std::string, std::vector<std::unique_ptr<HttpConnection>>> idle;
    std::shared_ptr<ssl::context> tls;

    Result<std::shared_ptr<ssl::context>> tls_context() {
        if (tls) return tls;
        auto made = client_tls_context(options.ca_file);
        if (made) tls = *made;
        return made;
    }

    std::unique_ptr<HttpConnection> take_idle(const std::string& key) {
        const auto it = idle.find(key);
        if (it == idle.end()) return nullptr;
        const auto now = std::chrono::steady_clock::now();
        while (!it->second.empty()) {
            auto connection = std::move(it->second.back());
            it->second.pop_back();
            if (now - connection->idle_since <= options.max_idle_time) return connection;
            // Too old to trust: the server has probably closed it. Destroying it closes it.
        }
        return nullptr;
    }

    void park(const std::string& key, std::unique_ptr<HttpConnection> connection) {
        if (!alive) return;
        auto& list = idle[key];
        if (list.size() >= options.max_idle_per_host) return;
        connection->idle_since = std::chrono::steady_clock::now();
        list.push_back(std::move(connection));
    }
};

/// One request from start to callback. Keeps itself alive through its pending operations;
/// the client's state knows it by weak_ptr so that destroying the client can cancel it.
class HttpCall : public std::enable_shared_from_this<HttpCall> {
public:
    HttpCall(std::shared_ptr<HttpClientState> state, HttpClientRequest request, HttpClientCallback done)
        : state_(std::move(state)),
          request_(std::move(request)),
          done_(std::move(done)),
          deadline_(state_->loop.io()),
          id_(state_->next_id++) {}

    [[nodiscard]] HttpCallId id() const { return id_; }

    ~HttpCall() { state_->calls.erase(this); }

    /// Runs from a posted handler, so even an immediate failure reaches the callback after
    /// request() has returned.
    void start() {
        if (finished_) return;
        auto url = parse_url(request_.url);
        if (url && url->scheme != "http" && url->scheme != "https")
            url = fail("Invalid URL: not an http:// or https:// address");
        if (!url) return complete(url.error());
        url_ = std::move(*url);
        key_ = url_.scheme + "://" + url_.host_port();
        if (auto built = build_request(); !built) return complete(built.error());

        arm_deadline();

        if (auto idle = state_->take_idle(key_)) {
            connection_ = std::move(idle);
            reused_ = true;
            return send();
        }
        open_connection();
    }

    /// The client is going away, or the caller cancelled: no callback, and stop the I/O now.
    void cancel() {
        finished_ = true;
        done_ = nullptr;  // (on_body may be running now; finished_ keeps it from being called again)
        deadline_.cancel();
        abort_io();
    }

private:
    /// (Re)starts the deadline: for the whole exchange, or, once a streamed body flows, for
    /// the next piece.
    void arm_deadline() {
        deadline_.expires_after(request_.timeout);
        deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            if (ec) return;  // Cancelled or re-armed.
            auto self = weak.lock();
            if (!self || self->finished_) return;
            self->timed_out_ = true;
            self->abort_io();  // The pending step fails and reports the timeout.
        });
    }

    Result<void> build_request() {
        if (!is_token(request_.method)) return fail("Invalid HTTP method");
        req_.version(11);
        req_.method_string(request_.method);
        req_.target(url_.target);
        req_.set(http::field::host, url_.authority());
        req_.set(http::field::user_agent, state_->options.user_agent);
        for (const auto& [name, value] : request_.headers) {
            if (!is_token(name) || !is_header_value(value)) return fail("Invalid request header \"" + name + "\"");
            if (iequals(name, "host"))
                req_.set(http::field::host, value);
            else
                req_.insert(name, value);
        }
        req_.body() = std::move(request_.body);
        req_.keep_alive(true);
        req_.prepare_payload();
        return {};
    }

    void open_connection() {
        auto& io = state_->loop.io();
        if (url_.tls()) {
            auto context = state_->tls_context();
            if (!context) return complete(context.error());
            auto stream = ByteStream::tls_client(io, *context, url_.host);
            if (!stream) return complete(stream.error());
            connection_ = std::make_unique<HttpConnection>(std::move(*stream));
        } else {
            connection_ = std::make_unique<HttpConnection>(ByteStream(io));
        }
        resolver_.emplace(io);
        resolver_->async_resolve(url_.host, std::to_string(url_.port),
                                 [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                                     if (self->finished_) return;
                                     if (ec) return self->failed(ec, "Cannot resolve");
                                     self->on_resolved(found);
                                 });
    }

    void on_resolved(const tcp::resolver::results_type& found) {
        connection_->stream.async_connect(found, [self = shared_from_this()](beast::error_code ec) {
            if (self->finished_) return;
            if (ec) return self->failed(ec, "Cannot connect to");
            if (!self->connection_->stream.is_tls()) return self->send();
            self->connection_->stream.async_handshake([self](beast::error_code ec) {
                if (self->finished_) return;
                if (ec) return self->failed(ec, "TLS handshake failed with");
                self->send();
            });
        });
    }

    void send() {
        http::async_write(connection_->stream, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (self->finished_) return;
            if (ec) return self->failed(ec, "Cannot send the request to");
            self->receive();
        });
    }

    void receive() {
        parser_.emplace();
        parser_->body_limit(state_->options.body_limit);
        parser_->header_limit(response_header_limit);
        if (req_.method() == http::verb::head) parser_->skip(true);  // a length, but no body
        if (request_.on_body && req_.method() != http::verb::head) {
            http::async_read_header(
                connection_->stream, connection_->buffer, *parser_,
                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
            return;
        }
        http::async_read(connection_->stream, connection_->buffer, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_received(ec); });
    }

    void on_received(beast::error_code ec) {
        if (finished_) return;
        if (ec == http::error::body_limit && !timed_out_) {
            return complete(fail(fmt::format("Response body from {} exceeds the limit of {} bytes", url_.host_port(),
                                             state_->options.body_limit)));
        }
        if (ec) return failed(ec, "No valid answer from");
        auto& res = parser_->get();
        HttpClientResponse out;
        out.status = static_cast<int>(res.result_int());
        for (const auto& f : res) {
            out.headers.emplace_back(base::lower_ascii(f.name_string()), std::string(f.value()));
        }
        out.body = std::move(res.body());
        if (parser_->keep_alive() && connection_->buffer.size() == 0) {
            state_->park(key_, std::move(connection_));
        }
        complete(std::move(out));
    }

    // Streamed bodies: the head decides; a success answer's body then goes out piece by piece.
    void on_head(beast::error_code ec) {
        if (finished_) return;
        if (ec == http::error::body_limit && !timed_out_) return on_received(ec);
        if (ec) return failed(ec, "No valid answer from");
        const auto status = parser_->get().result_int();
        if (status < 200 || status >= 300) {
            http::async_read(connection_->stream, connection_->buffer, *parser_,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_received(ec); });
            return;
        }
        arm_deadline();
        on_piece({});
    }

    void on_piece(beast::error_code ec) {
        if (finished_) return;
        if (ec == http::error::body_limit && !timed_out_) return on_received(ec);
        if (ec) return failed(ec, "The answer broke off from");
        auto& body = parser_->get().body();
        if (!body.empty()) {
            arm_deadline();
            const std::string piece = std::move(body);
            body.clear();
            // The caller may cancel (or end the client) from here.
            auto self = shared_from_this();
            if (request_.on_body) request_.on_body(piece);
            if (finished_) return;
        }
        if (parser_->is_done()) return on_received({});
        http::async_read_some(connection_->stream, connection_->buffer, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_piece(ec); });
    }

    void failed(beast::error_code ec, std::string_view step) {
        if (finished_) return;
        if (timed_out_) {
            return complete(fail(fmt::format("Request timed out after {} ms ({} {})", request_.timeout.count(),
                                             request_.method, url_.host_port())));
        }
        // An idle connection the server closed in the meantime fails before any answer;
        // that is no answer from the server, so the request goes once more on a new one.
        const bool nothing_received = !parser_ || !parser_->got_some();
        if (reused_ && !retried_ && nothing_received) {
            retried_ = true;
            reused_ = false;
            parser_.reset();
            return open_connection();
        }
        complete(fail(fmt::format("{} {}: {}", step, url_.host_port(), ec.message())));
    }

    void abort_io() {
        if (resolver_) resolver_->cancel();
        if (connection_) connection_->stream.close();
    }

    void complete(Result<HttpClientResponse> result) {
        if (finished_) return;
        finished_ = true;
        deadline_.cancel();
        abort_io();  // A connection still held here is not reusable; a reusable one was parked.
        state_->calls.erase(this);
        if (!state_->alive || !done_) return;
        auto done = std::move(done_);
        done(std::move(result));
    }

    void complete(const Error& error) { complete(Result<HttpClientResponse>(error)); }

    std::shared_ptr<HttpClientState> state_;
    HttpClientRequest request_;
    HttpClientCallback done_;
    Url url_;
    std::string key_;
    http::request<http::string_body> req_;
    std::optional<http::response_parser<http::string_body>> parser_;
    std::unique_ptr<HttpConnection> connection_;
    std::optional<tcp::resolver> resolver_;
    asio::steady_timer deadline_;
    bool reused_ = false;
    bool retried_ = false;
    bool timed_out_ = false;
    bool finished_ = false;
    HttpCallId id_;
};

}  // namespace detail

HttpClient::HttpClient(EventLoop& loop, HttpClientOptions options)
    : state_(std::make_shared<detail::HttpClientState>(loop, std::move(options))) {}

HttpClient::~HttpClient() {
    state_->alive = false;
    // Copy first: cancelling may end a call, which edits the map.
    std::vector<std::shared_ptr<detail::HttpCall>> open;
    for (auto& [ptr, weak] : state_->calls)
        if (auto call = weak.lock()) open.push_back(std::move(call));
    for (auto& call : open) call->cancel();
    state_->idle.clear();
}

HttpCallId HttpClient::request(HttpClientRequest request, HttpClientCallback done) {
    auto call = std::make_shared<detail::HttpCall>(state_, std::move(request), std::move(done));
    state_->calls[call.get()] = call;
    const HttpCallId id = call->id();
    asio::post(state_->loop.io(), [call] { call->start(); });
    return id;
}

void HttpClient::cancel(HttpCallId id) {
    for (auto& [ptr, weak] : state_->calls) {
        auto call = weak.lock();
        if (!call || call->id() != id) continue;
        state_->calls.erase(ptr);
        call->cancel();
        return;
    }
}

std::size_t HttpClient::in_flight() const { return state_->calls.size(); }

std::size_t HttpClient::idle_connections() const {
    std::size_t n = 0;
    for (const auto& [key, list] : state_->idle) n += list.size();
    return n;
}

}  // namespace zv::net
