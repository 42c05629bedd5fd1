// The core's client for the backend's realtime channels (the embedded backend or a hosted
// project): one WebSocket in the platform's channel protocol, channels joined over it for
// broadcasts and table changes, a heartbeat, and reconnection that rejoins what was joined.
// Everything runs on the core's loop; callbacks come on it too.
//
//   RealtimeClient realtime(loop, clock, {.base_url = url, .anon_key = key}, [&] { return access_token(); });
//   auto ch = realtime.channel("prices:stocks");
//   ch->on_broadcast("price_update", [](const BroadcastMessage& m) { use(m.payload); }).subscribe();
#pragma once

#include "app/backend_client.hpp"
#include "base/clock.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::net {
class EventLoop;
}

namespace zv::app {

namespace detail {
struct RealtimeCore;
}

/// How a channel is joined.
struct ChannelConfig {
    bool broadcast_self = false;   ///< also receive this client's own broadcasts
    bool broadcast_ack = false;    ///< the server confirms each broadcast
    std::string presence_key;      ///< sent as config.presence.key (presence itself is not handled)
    bool private_channel = false;  ///< an authorisation-checked channel
};

/// What a channel's status callback reports, as the platform's clients name it.
enum class ChannelStatus { subscribed, channel_error, timed_out, closed };
/// "SUBSCRIBED", "CHANNEL_ERROR", "TIMED_OUT" or "CLOSED".
[[nodiscard]] std::string_view channel_status_name(ChannelStatus status);

struct BroadcastMessage {
    std::string event;
    boost::json::value payload;
};

/// One table change, in the shape the platform's clients hand to their callbacks.
struct PostgresChange {
    std::string schema;
    std::string table;
    std::string commit_timestamp;
    std::string event_type;          ///< "INSERT", "UPDATE" or "DELETE"
    boost::json::object new_record;  ///< empty for DELETE
    boost::json::object old_record;  ///< empty for INSERT
    boost::json::value errors;
};

/// One channel ("prices:stocks" is joined as topic "realtime:prices:stocks"). Made by
/// RealtimeClient::channel(); its owner keeps the handle and drops it (or calls
/// RealtimeClient::remove_channel) when done: a destroyed channel leaves and calls nothing
/// more. All calls on the loop's thread.
class RealtimeChannel : public std::enable_shared_from_this<RealtimeChannel> {
public:
    using BroadcastHandler = std::function<void(const BroadcastMessage&)>;
    using ChangeHandler = std::function<void(const PostgresChange&)>;
    /// The status and, for CHANNEL_ERROR and TIMED_OUT, what went wrong. Called again on
    /// every later change (CHANNEL_ERROR when the connection drops, SUBSCRIBED once rejoined).
    using StatusHandler = std::function<void(ChannelStatus, const std::string& error)>;

    ~RealtimeChannel();
    RealtimeChannel(const RealtimeChannel&) = delete;
    RealtimeChannel& operator=(const RealtimeChannel&) = delete;

    /// Broadcasts named `event` ("*": every event). Register before subscribe().
    RealtimeChannel& on_broadcast(std::string event, BroadcastHandler fn);
    /// Changes of table `table` in schema "public"; `event` is "*", "INSERT", "UPDATE" or
    /// "DELETE"; `filter` is empty or "column=eq.value". Register before subscribe().
    RealtimeChannel& on_postgres_changes(std::string event, std::string table, std::string filter, ChangeHandler fn);
    /// Joins (connecting first when needed). A second call only replaces the status handler.
    void subscribe(StatusHandler on_status = {});
    /// Sends a broadcast to the channel's other subscribers. False when not joined.
    bool send_broadcast(std::string event, boost::json::value payload);
    /// Leaves the channel; the status handler hears CLOSED. subscribe() joins again.
    void unsubscribe();

    /// The channel's name as given ("prices:stocks").
    [[nodiscard]] const std::string& name() const { return name_; }
    /// "realtime:" + name.
    [[nodiscard]] const std::string& topic() const { return topic_; }
    [[nodiscard]] bool joined() const { return state_ == State::joined; }

private:
    friend struct detail::RealtimeCore;
    friend class RealtimeClient;
    enum class State { closed, joining, joined, errored, failed };
    struct Binding {
        std::string event;
        std::string table;
        std::string filter;
        ChangeHandler fn;
        std::int64_t server_id = -1;
    };

    RealtimeChannel(std::weak_ptr<detail::RealtimeCore> core, std::string name, ChannelConfig config);
    void send_join();
    void on_join_reply(const std::string& join_ref, std::string_view status, const boost::json::value& response);
    void on_message(std::string_view event, const boost::json::value& payload);
    void lost(const std::string& reason);
    void report(ChannelStatus status, const std::string& error = {});

    std::weak_ptr<detail::RealtimeCore> core_;
    std::string name_;
    std::string topic_;
    ChannelConfig config_;
    State state_ = State::closed;
    std::string join_ref_;
    std::vector<std::pair<std::string, BroadcastHandler>> broadcast_handlers_;
    std::vector<Binding> bindings_;
    StatusHandler on_status_;
    base::Timer rejoin_timer_;
    std::size_t rejoin_attempts_ = 0;
};

class RealtimeClient {
public:
    /// The current access token of the signed-in user, or nothing (the public key is used).
    using TokenProvider = std::function<std::optional<std::string>()>;

    RealtimeClient(net::EventLoop& loop, base::Clock& clock, BackendConfig config, TokenProvider tokens = {});
    ~RealtimeClient();
    RealtimeClient(const RealtimeClient&) = delete;
    RealtimeClient& operator=(const RealtimeClient&) = delete;

    /// A new channel named `name`, not yet joined (see RealtimeChannel::subscribe).
    [[nodiscard]] std::shared_ptr<RealtimeChannel> channel(std::string name, ChannelConfig config = {});
    /// Leaves the channel and forgets it; with no channels left the connection closes.
    void remove_channel(const std::shared_ptr<RealtimeChannel>& channel);
    /// Leaves and forgets every channel, and closes the connection.
    void remove_all_channels();
    /// The channels made here and not removed (nor destroyed by their owners).
    [[nodiscard]] std::vector<std::shared_ptr<RealtimeChannel>> channels() const;
    /// Sends a new access token to every joined channel (empty: the provider's, else the
    /// public key). Later joins carry the provider's token when it has one, else this one.
    void set_auth(std::string access_token);
    [[nodiscard]] bool is_connected() const;

    /// The socket's address: <base>/realtime/v1/websocket?apikey=<key>&vsn=1.0.0, with
    /// http(s) turned into ws(s).
    [[nodiscard]] static std::string socket_url(const BackendConfig& config);

private:
    std::shared_ptr<detail::RealtimeCore> core_;
};

}  // namespace zv::app
