// How the HTTP server hands an upgraded request over to a WebSocket connection. For
// http_server.cpp and websocket.cpp only; it names Beast types, so nothing outside net/
// includes it.
#pragma once

#include "net/http.hpp"
#include "net/websocket.hpp"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <unordered_map>

namespace zv::net::detail {

/// The server's open WebSocket connections, so that stopping the server can close them.
/// Each connection removes itself when it is destroyed.
struct WebSocketRegistry {
    std::unordered_map<const WebSocket*, std::weak_ptr<WebSocket>> open;
};

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// True when the request asks for a WebSocket upgrade (GET, Connection: upgrade,
/// Upgrade: websocket). Whether the rest of the handshake is valid is the accept's business.
[[nodiscard]] bool is_websocket_upgrade(const UpgradeRequest& request);

/// Takes over the connection's stream, answers the upgrade (with `response_headers` on the
/// 101) and starts the connection. A malformed upgrade is answered 400 and ends in on_close.
[[nodiscard]] std::shared_ptr<WebSocket> accept_websocket(boost::beast::tcp_stream stream, UpgradeRequest request,
                                                          std::shared_ptr<WebSocketRegistry> registry,
                                                          WebSocketHandlers handlers, WebSocketOptions options,
                                                          Fields response_headers);

}  // namespace zv::net::detail
