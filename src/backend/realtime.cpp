/*
 * Runs the realtime WebSocket service, which speaks the channel protocol in versions 1.0.0 and
 * 2.0.0. Each connection is a Peer in `peers_`, and each topic it joins is a Join. `subscribers_`
 * maps every topic to the ids of the peers that joined it, and join and leave keep it in step with
 * `Peer::joins`. Messages from clients go to join, leave, broadcast, presence or token refresh.
 * Broadcasts go out to the other subscribers of the topic, framed once per protocol version.
 * Stored row changes come in through `on_change`; each matching binding is checked against the
 * caller's read rule and the binding's filter before a postgres_changes message is sent. A Hub
 * must be owned by a shared_ptr and then attached.
 */
#include "backend/realtime.hpp"

#include "backend/postgrest/filter.hpp"
#include "backend/public_schema.hpp"
#include "backend/realtime_protocol.hpp"
#include "backend/schema.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "net/websocket.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::backend {

namespace json = boost::json;

namespace {

// Every topic a client joins begins with this text. `broadcast()` puts it in front of a bare
// channel name.
constexpr std::string_view topic_prefix = "realtime:";
/// Largest message a client may send.
constexpr std::size_t message_limit = 1u << 20;
/// What may wait for a slow client; beyond it the oldest messages are dropped.
constexpr net::WriteQueueLimits send_queue{.max_items = 1024, .max_bytes = 4u << 20};
/// A client that sends nothing (not even a pong) for this long is dropped.
constexpr base::Millis heartbeat_timeout{60'000};
/// Channels one connection may join at once, as the platform's default quota.
constexpr std::size_t max_channels_per_connection = 100;
// Counts the whole topic, including the 9-character "realtime:" prefix. That leaves at most 246
// characters for the channel name.
constexpr std::size_t max_topic_length = 255;
/// Clients one channel may show as present at once.
constexpr std::size_t max_presences_per_channel = 1000;
/// Largest state one client may track on a channel (its JSON text).
constexpr std::size_t max_presence_bytes = 4096;

// `is_server_channel` matches these as prefixes of the channel name. Entries without a trailing
// colon, such as "macro_updates", also match any longer name that starts with them.
constexpr std::string_view server_channel_prefixes[] = {
    "prices:", "market_metrics:", "crypto:", "crypto-prices", "commodities-live", "macro_updates"};

// --- Filters on table changes: "column=op.value", read as rest/v1 reads them ---

using postgrest::Filter;
using postgrest::FilterError;
using postgrest::Op;

// The filter is parsed exactly as rest/v1 parses it, but in the realtime dialect. Only the error
// kinds that carry a useful detail get their own message; the others get the general usage hint at
// the end.
Result<Filter> parse_filter(const Table& t, std::string_view text) {
    auto f = postgrest::read_column_filter(t, text, postgrest::Dialect::realtime);
    if (f) return std::move(*f);
    const FilterError& e = f.error();
    const auto bad = [&](std::string_view why) {
        return fail("Invalid filter \"" + std::string(text) + "\": " + std::string(why));
    };
    switch (e.kind) {
        case FilterError::Kind::no_column:
            return bad("no column " + e.op + " in table " + std::string(t.name));
        case FilterError::Kind::unknown_operator:
            return bad("unknown operator " + e.op);
        case FilterError::Kind::bad_list:
            return bad("expected a list such as (a,b)");
        case FilterError::Kind::bad_value:
            return bad(e.value.message);
        case FilterError::Kind::no_operator:
        case FilterError::Kind::bad_is_value:
        case FilterError::Kind::bad_tree:
            break;
    }
    return bad("expected column=operator.value");
}

// Orders two stored values of one column; nullopt when they cannot be compared (null, or a
// number against text).
std::optional<int> compare(const Value& a, const Value& b) {
    // Integers and reals both become doubles, so a column stored as a real can be compared with an
    // integer filter value.
    const auto number = [](const Value& v) -> std::optional<double> {
        if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return std::nullopt;
    };
    // Two integers are compared exactly first, because int64 values above 2^53 can lose precision
    // as doubles and two different values could compare equal.
    if (const auto* x = std::get_if<std::int64_t>(&a))
        if (const auto* y = std::get_if<std::int64_t>(&b)) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    // Mixed numbers compare as doubles. For example, stored 3 against filter 2.5 gives 1.
    if (const auto x = number(a), y = number(b); x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    const auto* s = std::get_if<std::string>(&a);
    const auto* u = std::get_if<std::string>(&b);
    // Texts compare bytewise with std::string::compare. Any other pairing, such as text against a
    // number or a non-text, non-number value, gives nullopt, and then no operator matches.
    if (s && u) return s->compare(*u) < 0 ? -1 : (s->compare(*u) > 0 ? 1 : 0);
    return std::nullopt;
}

// Like SQL, a missing or null value matches no operator.
bool matches(const Filter& f, const json::object& record) {
    const auto* v = record.if_contains(f.column->name);
    if (!v || v->is_null()) return false;
    // The JSON value is converted to the column's stored type so it compares like the filter's
    // values. If the conversion fails, the record does not match.
    auto stored = to_stored(f.column->type, *v);
    if (!stored) return false;
    // `in` matches when any listed value compares equal. A value that cannot be compared counts as
    // unequal.
    if (f.op == Op::in)
        return std::any_of(f.values.begin(), f.values.end(), [&](const Value& x) { return compare(*stored, x) == 0; });
    // The single-value operators compare against the first value. For example, with price=gte.10
    // and a record price of 12.5, compare gives 1 and gte matches.
    const auto c = compare(*stored, f.values.front());
    if (!c) return false;
    switch (f.op) {
        case Op::eq:
            return *c == 0;
        case Op::neq:
            return *c != 0;
        case Op::lt:
            return *c < 0;
        case Op::lte:
            return *c <= 0;
        case Op::gt:
            return *c > 0;
        case Op::gte:
            return *c >= 0;
        default:
            return false;  // not served on table changes (see postgrest::Dialect::realtime)
    }
}

// --- Row-level read checks on one record ---

std::string_view postgres_type(Type type) {
    // The type names sent in the "columns" list of a change message. An out-of-range Type falls
    // back to "text".
    switch (type) {
        case Type::text:
            return "text";
        case Type::integer:
            return "int8";
        case Type::real:
            return "float8";
        case Type::boolean:
            return "bool";
        case Type::json:
            return "jsonb";
        case Type::timestamp:
            return "timestamptz";
        case Type::uuid:
            return "uuid";
    }
    return "text";
}

// The record as `who` may read it under the table's select rule (see visible_record), or
// nothing when the rule hides the row or there is no record.
std::optional<json::object> readable(Db& db, const Table& t, const Caller& who, const json::object& record) {
    // An empty record has nothing to check. For example, an UPDATE without an old record then
    // reports old_record as {}.
    if (record.empty()) return std::nullopt;
    // A failure to evaluate the rule is logged and treated as a hidden row, so nothing is sent.
    auto seen = visible_record(db, t, who, record);
    if (!seen) {
        log::error("[Realtime] Cannot check the read rule of {}: {}", t.name, seen.error().message);
        return std::nullopt;
    }
    return std::move(*seen);
}

// --- Connections and their channels ---

struct Binding {
    // Taken from the hub-wide `next_binding_`, so ids are unique across all connections. The
    // client gets it back in the join reply and in the ids of each change.
    std::int64_t id = 0;
    std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
    std::string table;
    std::string filter_text;  // as the client wrote it; empty: none
    // The parsed form of `filter_text`. When there is no filter, every visible row of the table
    // matches.
    std::optional<Filter> filter;
};

using realtime::Frame;
using realtime::Vsn;

// One joined topic on one connection. It is stored in `Peer::joins` under its topic.
struct Join {
    std::string topic;  // "realtime:<name>"
    std::string name;
    json::value join_ref;  // the ref of the join message, carried by the channel's messages
    bool self = false;     // the sender receives its own broadcasts
    bool ack = false;      // the sender is answered for each broadcast
    bool presence = false;     // the client follows who is present
    std::string presence_key;  // whom this client shows as present
    // Empty while the client tracks nothing; the presence limit counts only joins where this is
    // set.
    std::optional<json::object> tracked;  // what it shows, with its phx_ref
    // The connection's caller, unless the join or a later access_token message supplied a token.
    // Row checks on changes use this caller.
    Caller caller;
    std::vector<Binding> bindings;
};

// Owned by the hub through `peers_`. The socket is held weakly, so every send locks it first and
// does nothing once the socket is gone.
struct Peer {
    std::uint64_t id = 0;
    Vsn vsn = Vsn::v1;
    std::weak_ptr<net::WebSocket> ws;
    Caller caller;  // from the upgrade request's key
    // std::less<> lets the map be searched with a string_view as well as a std::string.
    std::map<std::string, Join, std::less<>> joins;
};

Frame message(std::string_view topic, std::string_view event, json::value payload, json::value ref = nullptr,
              json::value join_ref = nullptr) {
    return Frame{.join_ref = std::move(join_ref),
                 .ref = std::move(ref),
                 .topic = std::string(topic),
                 .event = std::string(event),
                 .payload = std::move(payload)};
}

// The answer to the message `to`, on its topic and with its refs.
Frame reply(const Frame& to, bool ok, json::value response) {
    // Carries the request's ref and join_ref so the client can match the answer to its message.
    return message(to.topic, "phx_reply",
                   json::object{{"status", ok ? "ok" : "error"}, {"response", std::move(response)}}, to.ref,
                   to.join_ref);
}

Frame error_reply(const Frame& to, std::string_view reason) {
    return reply(to, false, json::object{{"reason", reason}});
}

// One broadcast as each protocol version frames it, made once for any number of receivers.
class BroadcastFrames {
public:
    // Holds the topic, event and payload by reference and view, so an instance must not outlive
    // its arguments. `deliver` keeps it local for that reason.
    BroadcastFrames(std::string_view topic, std::string_view event, const json::value& payload,
                    std::optional<std::string> bytes = std::nullopt)
        : topic_(topic), event_(event), payload_(payload), bytes_(std::move(bytes)) {}

    // Nothing for a 1.0.0 receiver of a byte payload: that version has no frame for one.
    const std::optional<std::string>& text_for(Vsn vsn) {
        // The outer optional records whether this version has been framed yet; the inner one is
        // empty when that version has no frame. So a missing frame is worked out once, not once
        // per receiver.
        auto& slot = vsn == Vsn::v1 ? v1_ : v2_;
        if (slot) return *slot;
        if (vsn == Vsn::v1) {
            slot.emplace(bytes_ ? std::nullopt
                                : std::optional<std::string>(realtime::encode_text(
                                      Vsn::v1, message(topic_, "broadcast",
                                                       json::object{{"type", "broadcast"},
                                                                    {"event", event_},
                                                                    {"payload", payload_}}))));
        } else {
            // Version 2.0.0 frames are built by the protocol encoder, which may fail. A failure is
            // cached as "no frame" as well.
            auto framed = realtime::encode_user_broadcast(topic_, event_, payload_, bytes_);
            slot.emplace(framed ? std::optional<std::string>(std::move(*framed)) : std::nullopt);
        }
        return *slot;
    }

private:
    std::string_view topic_, event_;
    const json::value& payload_;
    std::optional<std::string> bytes_;
    std::optional<std::optional<std::string>> v1_, v2_;
};

using base::json_bool;
using base::json_member;
using base::json_text;

// Groups callers whose row checks give the same result. All anonymous callers share one key, all
// service callers share one, and signed-in callers are keyed per user id.
std::string caller_key(const Caller& c) {
    switch (c.role) {
        case Caller::Role::anon:
            return "anon";
        case Caller::Role::service:
            return "service";
        case Caller::Role::authenticated:
            return "user:" + c.user_id;
    }
    return "anon";
}

// `attach()` must be called after the hub is owned by a shared_ptr. `weak_from_this()` is empty
// inside the constructor, so the registration cannot happen there.
class Hub final : public Realtime, public std::enable_shared_from_this<Hub> {
public:
    explicit Hub(BackendContext& ctx) : ctx_(ctx), schema_(public_schema()) {}
    [[nodiscard]] const BackendOptions& options() const { return ctx_.options; }

    ~Hub() override { close_all(net::close_code::going_away, "Server stopping"); }

    void attach() {
        ctx_.realtime = weak_from_this();
        // The listener holds the hub weakly, so the change source does not keep it alive.
        // `changes_` keeps the registration for the hub's lifetime.
        changes_ = ctx_.change_listeners.add([weak = weak_from_this()](const TableChange& change) {
            if (auto self = weak.lock()) self->on_change(change);
        });
    }

    // --- Realtime ---

    std::size_t broadcast(std::string_view channel, std::string_view event, const json::value& payload) override {
        const std::string topic = std::string(topic_prefix) + std::string(channel);
        // No sender is skipped. The result is the number of peers that got a frame; 0 when no one
        // has joined the topic.
        return deliver(topic, event, payload, nullptr);
    }

    void close_all(std::uint16_t code, std::string_view reason) override {
        // Both maps are emptied before any socket is closed. If a close handler calls `drop`
        // during the loop, it finds no peer and does nothing, so the moved-out map is not changed
        // while being walked. No presence leaves are sent here.
        auto peers = std::move(peers_);
        peers_.clear();
        subscribers_.clear();
        for (auto& [id, peer] : peers)
            if (auto ws = peer->ws.lock()) ws->close(code, reason);
    }

    std::size_t connections() const override { return peers_.size(); }

    // --- Connections ---

    void accept(const Caller& caller, Vsn vsn, net::Exchange ex) {
        // Ids start at 1 and only grow, so a late handler for a closed connection can never reach
        // a newer peer.
        const std::uint64_t id = next_peer_++;
        auto peer = std::make_shared<Peer>();
        peer->id = id;
        peer->vsn = vsn;
        peer->caller = caller;
        // Handlers hold the hub weakly: a connection may outlive the service while it closes.
        auto ws = ex.accept_websocket(
            {.on_message =
                 [weak = weak_from_this(), id](std::string_view m) {
                     if (auto self = weak.lock()) self->on_text(id, m);
                 },
             .on_binary =
                 [weak = weak_from_this(), id](std::string_view m) {
                     if (auto self = weak.lock()) self->on_binary(id, m);
                 },
             .on_close =
                 [weak = weak_from_this(), id](std::uint16_t, std::string_view) {
                     if (auto self = weak.lock()) self->drop(id);
                 }},
            net::WebSocketOptions{
                .message_limit = message_limit, .queue = send_queue, .idle_timeout = heartbeat_timeout});
        if (!ws) return;  // Not an upgrade: answered 426.
        // The peer is stored only once the upgrade has succeeded.
        peer->ws = ws;
        peers_.emplace(id, std::move(peer));
    }

    // POST api/broadcast {messages: [{topic, event, payload}]}: the server's own senders.
    net::HttpResponse http_broadcast(const net::HttpRequest& r, const Caller& caller) {
        if (!caller.is_service())
            return json_response(403,
                                 json::object{{"message", "Only the service role may broadcast through this API"}});
        auto body = parse_json_body(r.body);
        const json::value* messages = body ? json_member(*body, "messages") : nullptr;
        if (!messages || !messages->is_array() || messages->as_array().empty())
            return json_response(
                400, json::object{{"message", "Expected {\"messages\": [{\"topic\", \"event\", \"payload\"}]}"}});
        // Every message is checked before any is sent, so one bad message rejects the whole batch
        // and nothing is delivered.
        for (const auto& m : messages->as_array()) {
            if (json_text(m, "topic").value_or("").empty() || json_text(m, "event").value_or("").empty())
                return json_response(400, json::object{{"message", "Each message needs a topic and an event"}});
        }
        for (const auto& m : messages->as_array()) {
            const auto* payload = json_member(m, "payload");
            // The topic field is used as a channel name: "prices:AAPL" goes to
            // "realtime:prices:AAPL". A missing payload is sent as {}. The answer is 202 however
            // many receivers there were.
            broadcast(json_text(m, "topic").value_or(""), json_text(m, "event").value_or(""),
                      payload ? *payload : json::value(json::object{}));
        }
        return net::HttpResponse::empty(202);
    }

private:
    // The pointer stays valid until the peer's entry is erased from `peers_`.
    Peer* find(std::uint64_t id) {
        auto it = peers_.find(id);
        return it == peers_.end() ? nullptr : it->second.get();
    }

    static void send(const Peer& peer, const Frame& frame) {
        if (auto ws = peer.ws.lock()) ws->send(realtime::encode_text(peer.vsn, frame));
    }

    // Version 2.0.0 receivers get broadcasts as binary frames and 1.0.0 receivers as text.
    // Receivers with no frame for their version are skipped.
    static void send_broadcast(const Peer& peer, BroadcastFrames& frames) {
        const auto& framed = frames.text_for(peer.vsn);
        if (!framed) return;
        if (auto ws = peer.ws.lock()) {
            if (peer.vsn == Vsn::v2)
                ws->send_binary(*framed);
            else
                ws->send(*framed);
        }
    }

    void drop(std::uint64_t id) {
        auto it = peers_.find(id);
        if (it == peers_.end()) return;
        // The peer is erased before its joins are left, so the presence diffs sent by `leave` no
        // longer reach it.
        auto peer = std::move(it->second);
        peers_.erase(it);
        for (auto& [topic, join] : peer->joins) leave(*peer, join);
    }

    // The client leaves `j`: it stops hearing the topic, and its presence there ends.
    void leave(const Peer& peer, Join& j) {
        // The client is unsubscribed first, so the presence leave it causes goes only to the
        // others.
        unsubscribe(j.topic, peer.id);
        if (j.tracked) presence_diff(j.topic, {}, j.presence_key, std::exchange(j.tracked, std::nullopt));
    }

    void unsubscribe(std::string_view topic, std::uint64_t id) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end()) return;
        it->second.erase(id);
        // Empty topic sets are removed so `subscribers_` holds only topics someone has joined.
        if (it->second.empty()) subscribers_.erase(it);
    }

    // The identity an access token stands for, decided as for an HTTP request with our key.
    Result<Caller> caller_from_token(std::string_view token) const {
        // The token is checked exactly as an HTTP request carrying the anon key and this bearer
        // token would be, with the same keys and clock.
        net::HttpRequest r;
        r.headers = {{"apikey", ctx_.keys.anon_key}, {"authorization", "Bearer " + std::string(token)}};
        return identify(r, ctx_.keys, ctx_.now_seconds());
    }

    void on_text(std::uint64_t id, std::string_view text) {
        Peer* peer = find(id);
        if (!peer) return;
        // Undecodable messages are dropped without an answer, since they carry no ref to answer
        // to.
        auto frame = realtime::decode_text(peer->vsn, text);
        if (!frame) {
            log::debug("[Realtime] Ignored a message: {}", frame.error().message);
            return;
        }
        on_message(*peer, *frame);
    }

    void on_binary(std::uint64_t id, std::string_view bytes) {
        Peer* peer = find(id);
        if (!peer) return;
        if (peer->vsn != Vsn::v2) {
            log::debug("[Realtime] Ignored a binary message on a 1.0.0 connection");
            return;
        }
        auto frame = realtime::decode_binary(bytes);
        if (!frame) {
            log::debug("[Realtime] Ignored a binary message: {}", frame.error().message);
            return;
        }
        on_message(*peer, *frame);
    }

    void on_message(Peer& peer, const Frame& m) {
        if (m.topic == "phoenix" && m.event == "heartbeat") return send(peer, reply(m, true, json::object{}));
        // Joins are handled before the lookup below, because the topic is not joined yet.
        if (m.event == "phx_join") return join(peer, m);
        auto joined = peer.joins.find(m.topic);
        if (joined == peer.joins.end()) return send(peer, error_reply(m, "unmatched topic"));
        Join& j = joined->second;
        if (m.event == "phx_leave") {
            // The Join is moved out before its entry is erased, so `leave` works on a live object.
            auto gone = std::move(joined->second);
            peer.joins.erase(joined);
            leave(peer, gone);
            return send(peer, reply(m, true, json::object{}));
        }
        if (m.event == "access_token") return refresh_token(peer, j, m);
        if (m.event == "broadcast") return client_broadcast(peer, j, m);
        if (m.event == "presence") return client_presence(peer, j, m);
        send(peer, error_reply(m, "unknown event " + m.event));
    }

    // phx_join: the channel's configuration, the caller for row checks, the table-change bindings.
    void join(Peer& peer, const Frame& m) {
        const std::string& topic = m.topic;
        const json::value& payload = m.payload;
        // 1. The topic.
        if (!topic.starts_with(topic_prefix) || topic.size() == topic_prefix.size() || topic.size() > max_topic_length)
            return send(peer, error_reply(m, "Invalid topic: expected realtime:<channel name>"));
        // A rejoin of a topic already held is allowed at the limit, because it replaces the old
        // join.
        if (!peer.joins.contains(topic) && peer.joins.size() >= max_channels_per_connection)
            return send(peer, error_reply(m, "Too many channels"));
        const json::value* config = json_member(payload, "config");
        const json::value empty = json::object{};
        // A missing or non-object config acts as an empty one, so every option takes its default.
        if (!config || !config->is_object()) config = &empty;
        Join j{.topic = topic, .name = topic.substr(topic_prefix.size()), .join_ref = m.join_ref};
        if (const auto* b = json_member(*config, "broadcast")) {
            j.self = json_bool(*b, "self").value_or(false);
            j.ack = json_bool(*b, "ack").value_or(false);
        }
        if (const auto* p = json_member(*config, "presence")) {
            j.presence = json_bool(*p, "enabled").value_or(false);
            j.presence_key = json_text(*p, "key").value_or("");
        }
        // Without a key of its own, each join is shown under a new random id.
        if (j.presence_key.empty()) j.presence_key = new_uuid(ctx_.random);

        // 2. Who is listening: the token in the join, else the connection's key.
        j.caller = peer.caller;
        // A token that fails to verify refuses the whole join. Without a token, the connection's
        // caller applies.
        if (const auto* token = json_member(payload, "access_token"); token && token->is_string()) {
            auto who = caller_from_token(token->as_string());
            if (!who) return send(peer, error_reply(m, who.error().message));
            j.caller = *who;
        }
        // Authorisation-based private channels need policies this backend does not have.
        if (json_bool(*config, "private").value_or(false) && !j.caller.is_service())
            return send(peer, error_reply(m, "Unauthorized: private channels are not available on this backend"));

        // 3. Table-change bindings.
        json::array answered;
        // A missing or null postgres_changes means no bindings. One bad entry refuses the whole
        // join, and the earlier entries are discarded with j.
        if (const auto* changes = json_member(*config, "postgres_changes"); changes && !changes->is_null()) {
            if (!changes->is_array()) return send(peer, error_reply(m, "postgres_changes must be a list"));
            for (const auto& c : changes->as_array()) {
                auto binding = make_binding(c, j.caller);
                if (!binding) return send(peer, error_reply(m, binding.error().message));
                json::object echo{
                    {"id", binding->id}, {"event", binding->event}, {"schema", "public"}, {"table", binding->table}};
                if (!binding->filter_text.empty()) echo["filter"] = binding->filter_text;
                answered.push_back(std::move(echo));
                j.bindings.push_back(std::move(*binding));
            }
        }

        // 4. Joined (a second join of the same topic replaces the first, and its presence).
        if (auto old = peer.joins.find(topic); old != peer.joins.end()) {
            auto replaced = std::move(old->second);
            peer.joins.erase(old);
            leave(peer, replaced);
        }
        // Read before j is moved into the map.
        const bool presence = j.presence;
        peer.joins.insert_or_assign(topic, std::move(j));
        subscribers_[topic].insert(peer.id);
        send(peer, reply(m, true, json::object{{"postgres_changes", std::move(answered)}}));
        // The presence state follows the join reply.
        if (presence) send_presence_state(peer, peer.joins.at(topic));
    }

    // The table-level select right is checked here, once per join. Whether each row may be read is
    // checked later, per change, with the join's caller.
    Result<Binding> make_binding(const json::value& c, const Caller& caller) {
        Binding b;
        b.event = json_text(c, "event").value_or("");
        if (b.event != "*" && b.event != "INSERT" && b.event != "UPDATE" && b.event != "DELETE")
            return fail("Invalid postgres_changes event \"" + b.event + "\": use *, INSERT, UPDATE or DELETE");
        const std::string schema = json_text(c, "schema").value_or("");
        if (schema != "public") return fail("Unable to subscribe to changes of schema \"" + schema + "\": only public");
        b.table = json_text(c, "table").value_or("");
        const Table* t = schema_.table(b.table);
        if (!t) return fail("Unable to subscribe to changes of table \"" + b.table + "\": no such table");
        if (!t->access_for(Operation::select, caller).granted) return fail("permission denied for table " + b.table);
        b.filter_text = json_text(c, "filter").value_or("");
        if (!b.filter_text.empty()) {
            auto f = parse_filter(*t, b.filter_text);
            if (!f) return f.error();
            b.filter = std::move(*f);
        }
        // An id is taken only after every check has passed.
        b.id = next_binding_++;
        return b;
    }

    // access_token: the listener's new token. One that does not verify ends the channel.
    void refresh_token(Peer& peer, Join& j, const Frame& m) {
        // A missing token is checked as an empty one. If it fails, the channel ends: an error
        // reply, then phx_close with the old join_ref.
        auto who = caller_from_token(json_text(m.payload, "access_token").value_or(""));
        if (!who) {
            // j refers into `peer.joins`, so it is moved out before the entry is erased.
            auto gone = std::move(j);
            peer.joins.erase(m.topic);
            leave(peer, gone);
            send(peer, error_reply(m, who.error().message));
            return send(peer, message(m.topic, "phx_close", json::object{}, nullptr, gone.join_ref));
        }
        j.caller = *who;
        send(peer, reply(m, true, json::object{}));
    }

    void client_broadcast(Peer& peer, const Join& j, const Frame& m) {
        const std::string event = json_text(m.payload, "event").value_or("");
        if (json_text(m.payload, "type").value_or("") != "broadcast" || event.empty())
            return send(peer, error_reply(m, "A broadcast needs {type: \"broadcast\", event, payload}"));
        if (is_server_channel(j.name) && !j.caller.is_service())
            return send(peer, error_reply(m, "Only the server may send on this channel"));
        const auto* inner = json_member(m.payload, "payload");
        // Unless the join asked for "self", the sender is skipped. The binary payload of a 2.0.0
        // message passes through unchanged.
        deliver(j.topic, event, inner ? *inner : json::value(json::object{}), j.self ? nullptr : &peer,
                m.binary_payload);
        // The acknowledgement is sent after delivery, and only when the join asked for it.
        if (j.ack) send(peer, reply(m, true, json::object{}));
    }

    // One broadcast message to every subscriber of `topic` but `skip`; framed once per version.
    std::size_t deliver(const std::string& topic, std::string_view event, const json::value& payload,
                        const Peer* skip, std::optional<std::string> bytes = std::nullopt) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end()) return 0;
        BroadcastFrames frames(topic, event, payload, std::move(bytes));
        std::size_t sent = 0;
        for (const std::uint64_t id : it->second) {
            if (skip && skip->id == id) continue;
            // Counts only receivers that have a frame for their version. For example, 1.0.0
            // receivers of a byte payload are skipped and not counted.
            if (const Peer* p = find(id); p && frames.text_for(p->vsn)) {
                send_broadcast(*p, frames);
                ++sent;
            }
        }
        return sent;
    }

    // --- Presence: who is on a channel, as each client tracks itself ---

    // presence {type: "presence", event: "track" | "untrack", payload}
    void client_presence(Peer& peer, Join& j, const Frame& m) {
        const std::string event = json_text(m.payload, "event").value_or("");
        if (is_server_channel(j.name) && !j.caller.is_service())
            return send(peer, error_reply(m, "Only the server may send on this channel"));
        if (event == "untrack") {
            // Untracking when nothing is tracked still answers ok and sends no diff.
            if (j.tracked) presence_diff(j.topic, {}, j.presence_key, std::exchange(j.tracked, std::nullopt));
            return send(peer, reply(m, true, json::object{}));
        }
        if (event != "track") return send(peer, error_reply(m, "A presence message is track or untrack"));
        const json::value* state = json_member(m.payload, "payload");
        // An absent or null state tracks as {}; any other non-object is refused.
        if (state && !state->is_object() && !state->is_null())
            return send(peer, error_reply(m, "A tracked presence must be an object"));
        json::object meta = state && state->is_object() ? state->get_object() : json::object{};
        // The size is measured before phx_ref is added. A state that serialises to 5000 bytes is
        // refused.
        if (json::serialize(meta).size() > max_presence_bytes)
            return send(peer, error_reply(m, "Presence payload too large: at most " +
                                                 std::to_string(max_presence_bytes) + " bytes"));
        // A client that re-tracks is already counted, so only a first track is held to the limit.
        if (!j.tracked && present_count(j.topic) >= max_presences_per_channel)
            return send(peer, error_reply(m, "Too many presences on this channel"));

        // A client that did not ask to follow presence does once it tracks: it first gets the state.
        if (!j.presence) {
            j.presence = true;
            send_presence_state(peer, j);
        }
        // Any refs the client sent are replaced. Refs come from a hub-wide counter as text: "1",
        // "2", and so on.
        meta.erase("phx_ref");
        meta.erase("phx_ref_prev");
        meta["phx_ref"] = std::to_string(next_presence_ref_++);
        std::optional<json::object> previous = std::exchange(j.tracked, std::nullopt);
        // On a re-track, the diff carries the new meta as a join and the previous meta as a leave.
        // phx_ref_prev ties the two together.
        if (previous) meta["phx_ref_prev"] = previous->at("phx_ref");
        j.tracked = meta;
        presence_diff(j.topic, std::move(meta), j.presence_key, std::move(previous));
        send(peer, reply(m, true, json::object{}));
    }

    // Walks every subscriber of the topic on each track, so the cost grows with the channel's
    // size.
    std::size_t present_count(const std::string& topic) {
        std::size_t n = 0;
        for_each_join(topic, [&](const Peer&, const Join& j) { n += j.tracked ? 1 : 0; });
        return n;
    }

    template <class F>
    void for_each_join(const std::string& topic, F&& f) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end()) return;
        for (const std::uint64_t id : it->second)
            if (const Peer* p = find(id))
                if (auto j = p->joins.find(topic); j != p->joins.end()) f(*p, j->second);
    }

    // {key: {metas: [...]}} of everyone present on the topic, sent to one client.
    void send_presence_state(const Peer& peer, const Join& to) {
        json::object state;
        for_each_join(to.topic, [&](const Peer&, const Join& j) {
            if (!j.tracked) return;
            // Joins that share a presence_key are grouped under one key, each with its own entry
            // in metas.
            auto& entry = state[j.presence_key];
            if (!entry.is_object()) entry = json::object{{"metas", json::array{}}};
            entry.at("metas").as_array().push_back(*j.tracked);
        });
        // When no one tracks anything, an empty object is sent.
        send(peer, message(to.topic, "presence_state", std::move(state), nullptr, to.join_ref));
    }

    // {joins, leaves} to every subscriber of the topic.
    void presence_diff(const std::string& topic, std::optional<json::object> joined, const std::string& key,
                       std::optional<json::object> left) {
        json::object joins, leaves;
        if (joined) joins[key] = json::object{{"metas", json::array{std::move(*joined)}}};
        if (left) leaves[key] = json::object{{"metas", json::array{std::move(*left)}}};
        const Frame diff = message(topic, "presence_diff", json::object{{"joins", joins}, {"leaves", leaves}});
        // Framed at most once per version: index 0 for 1.0.0, 1 for 2.0.0. Diffs go out as text to
        // both versions and reach the tracking client too.
        std::string framed[2];
        for_each_join(topic, [&](const Peer& p, const Join&) {
            auto& text = framed[p.vsn == Vsn::v1 ? 0 : 1];
            if (text.empty()) text = realtime::encode_text(p.vsn, diff);
            if (auto ws = p.ws.lock()) ws->send(text);
        });
    }

    // A stored row changed: each subscription that asked for it and whose caller may read it.
    void on_change(const TableChange& change) {
        // Changes to tables outside this schema are ignored.
        const Table* t = schema_.table(change.table);
        if (!t) return;
        // A DELETE is checked and sent by its old record, since it has no new one.
        const bool removed = change.type == "DELETE";
        const json::object& row = removed ? change.old_record : change.record;
        // One timestamp per change, taken when it is delivered, shared by every message sent for
        // it.
        const std::string committed = timestamp(ctx_.clock);

        // The record (and the old one) as each caller reads them, worked out once per caller.
        struct Seen {
            std::optional<json::object> row, old;
        };
        std::map<std::string, Seen> seen;
        // The results are memoised by caller_key. The old record of an UPDATE is checked only when
        // the new one is visible.
        const auto view = [&](const Caller& who) -> const Seen& {
            auto [it, fresh] = seen.try_emplace(caller_key(who));
            if (fresh) {
                it->second.row = readable(ctx_.db, *t, who, row);
                if (it->second.row && change.type == "UPDATE")
                    it->second.old = readable(ctx_.db, *t, who, change.old_record);
            }
            return it->second;
        };

        for (const auto& [id, peer] : peers_) {
            for (const auto& [topic, j] : peer->joins) {
                json::array ids;
                const Seen* visible = nullptr;
                for (const auto& b : j.bindings) {
                    if (b.table != change.table || (b.event != "*" && b.event != change.type)) continue;
                    // The row is checked only once a binding asks for this change. If the caller
                    // cannot see the row, no other binding of this join can match, so the loop
                    // stops.
                    if (!visible) visible = &view(j.caller);
                    if (!visible->row) break;
                    // The filter is tested against the record as the caller reads it, not the
                    // stored one.
                    if (b.filter && !matches(*b.filter, *visible->row)) continue;
                    ids.push_back(b.id);
                }
                // One message per join, listing every binding that matched.
                if (ids.empty()) continue;
                send(*peer, message(topic, "postgres_changes",
                                    change_payload(*t, change.type, *visible, committed, std::move(ids))));
            }
        }
    }

    template <class Seen>
    static json::object change_payload(const Table& t, const std::string& type, const Seen& visible,
                                       const std::string& committed, json::array ids) {
        json::array columns;
        // Only columns present in the record as read are listed, in the table's declared order.
        for (const auto& c : t.columns)
            if (visible.row->contains(c.name))
                columns.push_back(json::object{{"name", c.name}, {"type", postgres_type(c.type)}});
        json::object data{{"schema", "public"},
                          {"table", t.name},
                          {"commit_timestamp", committed},
                          {"type", type},
                          {"columns", std::move(columns)},
                          {"errors", nullptr}};
        if (type == "DELETE") {
            data["old_record"] = *visible.row;
        } else {
            data["record"] = *visible.row;
            // An UPDATE whose old record the caller cannot see reports {} as old_record.
            if (type == "UPDATE") data["old_record"] = visible.old ? *visible.old : json::object{};
        }
        return {{"ids", std::move(ids)}, {"data", std::move(data)}};
    }

    BackendContext& ctx_;
    Schema schema_;
    std::map<std::uint64_t, std::shared_ptr<Peer>> peers_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> subscribers_;  // topic -> peers
    std::uint64_t next_peer_ = 1;
    std::int64_t next_binding_ = 1;
    std::uint64_t next_presence_ref_ = 1;
    base::Subscription changes_;
};

class RealtimeService final : public Service {
public:
    // The hub is made shared first, so that `attach()` can take a weak reference to it.
    explicit RealtimeService(BackendContext& ctx) : hub_(std::make_shared<Hub>(ctx)) { hub_->attach(); }

    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        // The origin is checked before the protocol version. Requests without an origin header go
        // through `websocket_origin_allowed` like any other.
        if (path == "websocket") {
            // Browsers send the page's origin with an upgrade and let any page connect: only our
            // own pages may (clients that are not browsers send none).
            if (!websocket_origin_allowed(r.header("origin"), hub_->options())) {
                log::warn("[Realtime] Refused a connection from a page of another site");
                return ex.respond(gateway_error(403, "Origin not allowed"));
            }
            const auto asked = r.query_param("vsn");
            const auto vsn = realtime::read_vsn(asked);
            if (!vsn)
                return ex.respond(gateway_error(
                    400, "Unsupported protocol version " + asked.value_or("") + ": this server speaks 1.0.0 and 2.0.0"));
            return hub_->accept(caller, *vsn, std::move(ex));
        }
        if (path == "api/broadcast") {
            if (r.method != "POST") return ex.respond(gateway_error(405, "Method not allowed"));
            return ex.respond(hub_->http_broadcast(r, caller));
        }
        // Any other path, including a GET of api/broadcast's neighbours, gets a 404.
        ex.respond(gateway_error(404, "no Route matched with those values"));
    }

private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace

// Takes the bare channel name, without "realtime:". For example, "prices:AAPL" matches "prices:".
bool is_server_channel(std::string_view channel) {
    return std::any_of(std::begin(server_channel_prefixes), std::end(server_channel_prefixes),
                       [&](std::string_view p) { return channel.starts_with(p); });
}

std::unique_ptr<Service> make_realtime_service(BackendContext& ctx) { return std::make_unique<RealtimeService>(ctx); }

// Empty once the hub has been destroyed.
std::shared_ptr<Realtime> find_realtime(const BackendContext& ctx) { return ctx.realtime.lock(); }

}  // namespace zv::backend
