// An asynchronous HTTP/1.1 client on an event loop, for http:// and https:// (servers are
// verified against the system's certificate store, host name included). Responses of any
// status are values; only transport failures (refused, timed out, TLS, oversize body) are
// errors. Redirects are returned, not followed. Idle connections are kept per host and reused.
//
//   net::HttpClient http(loop);
//   http.request({.method = "POST", .url = base + "/rest/v1/trades", .headers = {{"content-type", "application/json"}},
//                 .body = json}, [weak = weak_from_this()](Result<net::HttpClientResponse> r) { ... });
#pragma once

#include "base/clock.hpp"
#include "base/result.hpp"
#include "net/http.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::net {

class EventLoop;

namespace detail {
struct HttpClientState;
}

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;  ///< absolute http:// or https:// URL, query as written
    Fields headers;   ///< sent as given; Host, User-Agent and Content-Length are added
    std::string body;
    base::Millis timeout{30'000};  ///< for the whole exchange: resolve, connect, TLS, send, receive
    /// When set, the body of a success answer (2xx) is handed over piece by piece as it
    /// arrives instead of being collected, and the final response has an empty body. `timeout`
    /// then bounds the wait for the answer's head and for each next piece, so a stream may run
    /// as long as it keeps talking. Answers of other statuses are collected as usual.
    std::function<void(std::string_view)> on_body;
};

struct HttpClientResponse {
    int status = 0;
    Fields headers;  ///< names lower-cased, in the order received
    std::string body;

    /// First header of that (case-insensitive) name, or empty.
    [[nodiscard]] std::string_view header(std::string_view name) const;
};

struct HttpClientOptions {
    std::size_t body_limit = 16u << 20;  ///< a larger response body is an error
    std::size_t max_idle_per_host = 4;   ///< idle keep-alive connections kept per host
    base::Millis max_idle_time{15'000};  ///< an idle connection older than this is not reused
    std::string ca_file;                 ///< PEM certificates to trust besides the system store
    std::string user_agent = "Zorvane";
};

using HttpClientCallback = std::function<void(Result<HttpClientResponse>)>;

/// Names one request for cancel(); never 0.
using HttpCallId = std::uint64_t;

/// All calls on the loop's thread. Callbacks run on the loop, never inside request(), and
/// never after the client is destroyed: destroying it cancels what is in flight.
class HttpClient {
public:
    explicit HttpClient(EventLoop& loop, HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// Sends one request; `done` receives the response or the reason there is none ("Request
    /// timed out ...", "Cannot connect to host:port: ..."). A request that fails on a reused
    /// idle connection before any answer arrives is sent once more on a new connection.
    HttpCallId request(HttpClientRequest request, HttpClientCallback done);
    /// Ends a request early: its connection is closed and neither `done` nor `on_body` is
    /// called again. Ids of finished requests are ignored.
    void cancel(HttpCallId id);

    /// Requests sent and not yet answered.
    [[nodiscard]] std::size_t in_flight() const;
    /// Idle keep-alive connections, over all hosts.
    [[nodiscard]] std::size_t idle_connections() const;

private:
    std::shared_ptr<detail::HttpClientState> state_;
};

}  // namespace zv::net
