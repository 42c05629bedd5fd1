// Absolute http(s) and ws(s) URLs split into what a connection needs: scheme, host, port
// and the request target. The query is kept exactly as written, because some services
// (the realtime channels) carry their API key there.
//
//   auto url = net::parse_url("wss://example.com/realtime/v1/websocket?apikey=k&vsn=1.0.0");
//   if (!url) return log::warn("Bad address: {}", url.error().message);
//   connect(url->host, url->port, url->target, url->tls());
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::net {

struct Url {
    std::string scheme;      ///< lower-cased: "http", "https", "ws" or "wss"
    std::string host;        ///< lower-cased, IPv6 literals without brackets
    std::uint16_t port = 0;  ///< as written, or the scheme's default
    std::string target;      ///< path and query as written ("/" when empty), no fragment

    /// True for https and wss.
    [[nodiscard]] bool tls() const;
    /// "host" or "host:port" for the Host header: the port only when it is not the
    /// scheme's default, IPv6 literals in brackets.
    [[nodiscard]] std::string authority() const;
    /// "host:port" always, for messages and connection pools.
    [[nodiscard]] std::string host_port() const;
};

/// Splits an absolute URL. Refuses other schemes, user names and passwords in the URL,
/// a missing host, a bad port, and control characters or spaces anywhere.
[[nodiscard]] Result<Url> parse_url(std::string_view text);

}  // namespace zv::net
