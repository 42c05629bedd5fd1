// realtime/v1: WebSocket channels in the platform's channel protocol, version 1.0.0 (JSON
// objects) or 2.0.0 (JSON arrays, and binary frames for broadcasts) as the client asks in the
// socket address (see realtime_protocol.hpp): broadcast between subscribers, server-only
// price channels, presence (who is on a channel, each client tracking its own state, within
// per-channel limits) and table changes filtered by the tables' read rules. Other backend parts
// send on any channel through Realtime::broadcast; trusted callers also through
// POST /realtime/v1/api/broadcast with the service key.
//
//   // On the backend's loop, e.g. from the market writer:
//   if (auto rt = find_realtime(ctx))
//       rt->broadcast("prices:stocks", "price_update", {{"symbol", "AAPL"}, {"price", 190.1}});
//   // Clients: ws://HOST/realtime/v1/websocket?apikey=KEY&vsn=2.0.0, then phx_join on "realtime:prices:stocks".
#pragma once

#include "backend/service.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace zv::backend {

/// The server's side of the channels, for other parts of the backend. All calls on the
/// backend's loop thread.
class Realtime {
public:
    virtual ~Realtime() = default;
    /// Sends a broadcast message `event` with `payload` to every subscriber of the channel
    /// `channel` ("prices:stocks", without the "realtime:" prefix), private channels included.
    /// Returns how many subscriptions it was queued for.
    virtual std::size_t broadcast(std::string_view channel, std::string_view event,
                                  const boost::json::value& payload) = 0;
    /// Closes every client connection (operators, tests); clients are expected to reconnect.
    virtual void close_all(std::uint16_t code, std::string_view reason) = 0;
    /// Open client connections.
    [[nodiscard]] virtual std::size_t connections() const = 0;
};

/// The realtime service, mounted at /realtime/v1/. It registers itself as a table-change
/// listener of `ctx` and as `ctx.realtime`.
[[nodiscard]] std::unique_ptr<Service> make_realtime_service(BackendContext& ctx);

/// The Realtime of the backend whose context is `ctx`, or nullptr when its service is not
/// made (or already gone). Call on the backend's loop thread.
[[nodiscard]] std::shared_ptr<Realtime> find_realtime(const BackendContext& ctx);

/// True for channels only the server may send on: names starting with "prices:",
/// "market_metrics:" or "crypto:", and "crypto-prices", "commodities-live", "macro_updates"
/// (and names starting with those).
[[nodiscard]] bool is_server_channel(std::string_view channel);

}  // namespace zv::backend
