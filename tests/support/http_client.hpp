// A small blocking HTTP/1.1 client over a plain socket, for tests and benchmarks that talk
// to our servers on loopback. It knows just enough HTTP: Content-Length bodies, keep-alive,
// and reading server-sent events line by line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv::testing {

// Holds one parsed response. read_head fills status and headers, and read_response adds the body;
// the body stays empty for HEAD requests and for streams.
struct SimpleResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    // The lookup is exact, so callers must pass the lower-case name that read_head stores. A
    // missing header and an empty value both come back as an empty string.
    [[nodiscard]] std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string{} : it->second;
    }
};

// One server-sent event. next_event sets event from an "event: " line and joins every "data: "
// line of the block into data.
struct SseEvent {
    std::string event;
    std::string data;
};

// Owns one connection, opened in the constructor, for the client's whole life. buffer_ keeps bytes
// received past what a call consumed, so each read continues exactly where the last one stopped;
// responses must therefore be read in the order the requests were sent. Copying is deleted because
// two copies would close the same descriptor.
class HttpClient {
public:
    explicit HttpClient(std::uint16_t port, std::string host_header = "")
        : port_(port), host_(host_header.empty() ? "127.0.0.1:" + std::to_string(port) : std::move(host_header)) {
        connect_socket();
    }
    ~HttpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    SimpleResponse request(const std::string& method, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           const std::string& body = {}) {
        // A HEAD answer carries Content-Length but no body, so the length must not be waited for.
        send_request(method, target, headers, body);
        return read_response(method == "HEAD");
    }
    SimpleResponse get(const std::string& target) { return request("GET", target); }

    /// From now on every request comes as our own page would send it: same-origin by the
    /// browser's fetch metadata, with the document's request token.
    void act_as_page(std::string token) {
        // This replaces any earlier page headers instead of adding to them. send_request writes
        // them into every later request, before the per-call headers.
        page_headers_ = {
            {"Origin", "http://" + host_}, {"Sec-Fetch-Site", "same-origin"}, {"X-Zorvane-Token", std::move(token)}};
    }

    /// Sends a request and reads only the status line and headers (for event streams).
    SimpleResponse open_stream(const std::string& target,
                               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        // After this the buffer starts at the first byte of the event stream, so only next_event
        // or closed_within should read from this client afterwards.
        send_request("GET", target, headers, {});
        return read_head();
    }
    /// Next event of an open stream (comments and retry lines skipped), or nothing on timeout.
    std::optional<SseEvent> next_event(std::chrono::milliseconds timeout) {
        // Lines are read until a blank line closes a block that had at least one counted line, so
        // blank lines before an event are skipped. The timeout applies to each line read, not to
        // the whole event. On a timeout or a close, a half-read event is dropped and nothing is
        // returned.
        SseEvent e;
        bool any = false;
        for (;;) {
            auto line = read_line(timeout);
            if (!line) return std::nullopt;
            if (line->empty()) {
                if (any) return e;
                continue;
            }
            // These lines leave any unset, so a block holding only comments or retry lines ends
            // nowhere. For "data: a" then "data: b", the code below gives "a\nb".
            if (line->starts_with(":") || line->starts_with("retry:")) continue;
            any = true;
            if (line->starts_with("event: ")) e.event = line->substr(7);
            if (line->starts_with("data: ")) {
                if (!e.data.empty()) e.data += "\n";
                e.data += line->substr(6);
            }
        }
    }
    /// True when the server closed the connection within `timeout`.
    bool closed_within(std::chrono::milliseconds timeout) {
        // Each wait gets the full timeout, so data that keeps arriving can stretch the total time.
        // That data is appended to buffer_ rather than thrown away. A recv result of 0 (end of
        // stream) or an error counts as closed.
        for (;;) {
            if (!wait_readable(timeout)) return false;
            char c[512];
            const ssize_t n = ::recv(fd_, c, sizeof c, 0);
            if (n <= 0) return true;
            buffer_.append(c, static_cast<std::size_t>(n));
        }
    }

private:
    void connect_socket() {
        // The socket only connects to loopback. TCP_NODELAY sends a short request at once instead
        // of holding it back to merge with later writes.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port_);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    void send_request(const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
        // Host comes first, then the page headers, then the call's own headers. A POST always
        // carries a length, so an empty POST sends "Content-Length: 0".
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
        for (const auto& [k, v] : page_headers_) req += k + ": " + v + "\r\n";
        for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
        if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        std::size_t sent = 0;
        while (sent < req.size()) {
            // send can write only part of the request, so the loop resends the rest. MSG_NOSIGNAL
            // turns a peer that has closed into an error return, which raises the exception below,
            // instead of a signal.
            const ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    bool wait_readable(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    }

    // Each call does at most one recv of up to 16 KiB. It returns false on a timeout, on end of
    // stream or on an error.
    bool fill(std::chrono::milliseconds timeout) {
        if (!wait_readable(timeout)) return false;
        char c[16384];
        const ssize_t n = ::recv(fd_, c, sizeof c, 0);
        if (n <= 0) return false;
        buffer_.append(c, static_cast<std::size_t>(n));
        return true;
    }

    // Only "\n" ends a line, and one trailing "\r" is removed, so both CRLF and bare LF endings
    // work. A partial line stays in buffer_ when the read fails.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (!fill(timeout)) return std::nullopt;
        }
    }

    SimpleResponse read_head() {
        using namespace std::chrono_literals;
        SimpleResponse r;
        auto status = read_line(5000ms);
        if (!status) throw std::runtime_error("no response");
        // The code is taken from the fixed columns after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found"
        // gives 404.
        r.status = std::stoi(status->substr(9, 3));
        for (;;) {
            auto line = read_line(5000ms);
            if (!line) throw std::runtime_error("truncated headers");
            if (line->empty()) break;
            const auto colon = line->find(':');
            std::string name = line->substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = line->substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // When a header repeats, the last value wins. Leading spaces of a value are removed,
            // but trailing ones are kept.
            r.headers[name] = value;
        }
        return r;
    }

    SimpleResponse read_response(bool head_only) {
        using namespace std::chrono_literals;
        SimpleResponse r = read_head();
        if (head_only) return r;
        // A body is read only by Content-Length, and a missing length means an empty body. Bytes
        // past the length stay in buffer_ for the next response on the same connection.
        const std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        while (buffer_.size() < length)
            if (!fill(5000ms)) throw std::runtime_error("truncated body");
        r.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return r;
    }

    std::uint16_t port_;
    std::string host_;
    int fd_ = -1;
    // These are set by act_as_page and are empty until then.
    std::vector<std::pair<std::string, std::string>> page_headers_;
    std::string buffer_;
};

}  // namespace zv::testing
