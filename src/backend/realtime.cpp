#include "backend/realtime.hpp"

#include "backend/postgrest/filter.hpp"
#include "backend/public_schema.hpp"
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

constexpr std::string_view topic_prefix = "realtime:";
constexpr std::string_view protocol_version = "1.0.0";
/// Largest message a client may send.
constexpr std::size_t message_limit = 1u << 20;
/// What may wait for a slow client; beyond it the oldest messages are dropped.
constexpr net::WriteQueueLimits send_queue{.max_items = 1024, .max_bytes = 4u << 20};
/// A client that sends nothing (not even a pong) for this long is dropped.
constexpr base::Millis heartbeat_timeout{60'000};
/// Channels one connection may join at once, as the platform's default quota.
constexpr std::size_t max_channels_per_connection = 100;
constexpr std::size_t max_topic_length = 255;

constexpr std::string_view server_channel_prefixes[] = {
    "prices:", "market_metrics:", "crypto:", "crypto-prices", "commodities-live", "macro_updates"};

// --- Filters on table changes: "column=op.value", read as rest/v1 reads them ---

using postgrest::Filter;
using postgrest::FilterError;
using postgrest::Op;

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
            break;
    }
    return bad("expected column=operator.value");
}

// Orders two stored values of one column; nullopt when they cannot be compared (null, or a
// number against text).
std::optional<int> compare(const Value& a, const Value& b) {
    const auto number = [](const Value& v) -> std::optional<double> {
        if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<double>(*n);
        if (const auto* d = std::get_if<double>(&v)) return *d;
        return std::nullopt;
    };
    if (const auto* x = std::get_if<std::int64_t>(&a))
        if (const auto* y = std::get_if<std::int64_t>(&b)) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    if (const auto x = number(a), y = number(b); x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    const auto* s = std::get_if<std::string>(&a);
    const auto* u = std::get_if<std::string>(&b);
    if (s && u) return s->compare(*u) < 0 ? -1 : (s->compare(*u) > 0 ? 1 : 0);
    return std::nullopt;
}

// Like SQL, a missing or null value matches no operator.
bool matches(const Filter& f, const json::object& record) {
    const auto* v = record.if_contains(f.column->name);
    if (!v || v->is_null()) return false;
    auto stored = to_stored(f.column->type, *v);
    if (!stored) return false;
    if (f.op == Op::in)
        return std::any_of(f.values.begin(), f.values.end(), [&](const Value& x) { return compare(*stored, x) == 0; });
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
    if (record.empty()) return std::nullopt;
    auto seen = visible_record(db, t, who, record);
    if (!seen) {
        log::error("[Realtime] Cannot check the read rule of {}: {}", t.name, seen.error().message);
        return std::nullopt;
    }
    return std::move(*seen);
}

// --- Connections and their channels ---

struct Binding {
    std::int64_t id = 0;
    std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
    std::string table;
    std::string filter_text;  // as the client wrote it; empty: none
    std::optional<Filter> filter;
};

struct Join {
    std::string topic;  // "realtime:<name>"
    std::string name;
    bool self = false;  // the sender receives its own broadcasts
    bool ack = false;   // the sender is answered for each broadcast
    Caller caller;
    std::vector<Binding> bindings;
};

struct Peer {
    std::uint64_t id = 0;
    std::weak_ptr<net::WebSocket> ws;
    Caller caller;  // from the upgrade request's key
    std::map<std::string, Join, std::less<>> joins;
};

std::string encode(std::string_view topic, std::string_view event, json::value payload, json::value ref) {
    return json::serialize(
        json::object{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", std::move(ref)}});
}

std::string reply(std::string_view topic, const json::value& ref, bool ok, json::value response) {
    return encode(topic, "phx_reply", json::object{{"status", ok ? "ok" : "error"}, {"response", std::move(response)}},
                  ref);
}

std::string error_reply(std::string_view topic, const json::value& ref, std::string_view reason) {
    return reply(topic, ref, false, json::object{{"reason", reason}});
}

using base::json_bool;
using base::json_member;
using base::json_text;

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

class Hub final : public Realtime, public std::enable_shared_from_this<Hub> {
public:
    explicit Hub(BackendContext& ctx) : ctx_(ctx), schema_(public_schema()) {}
    [[nodiscard]] const BackendOptions& options() const { return ctx_.options; }

    ~Hub() override { close_all(net::close_code::going_away, "Server stopping"); }

    void attach() {
        ctx_.realtime = weak_from_this();
        changes_ = ctx_.change_listeners.add([weak = weak_from_this()](const TableChange& change) {
            if (auto self = weak.lock()) self->on_change(change);
        });
    }

    // --- Realtime ---

    std::size_t broadcast(std::string_view channel, std::string_view event, const json::value& payload) override {
        const std::string topic = std::string(topic_prefix) + std::string(channel);
        return deliver(topic, event, payload, nullptr);
    }

    void close_all(std::uint16_t code, std::string_view reason) override {
        auto peers = std::move(peers_);
        peers_.clear();
        subscribers_.clear();
        for (auto& [id, peer] : peers)
            if (auto ws = peer->ws.lock()) ws->close(code, reason);
    }

    std::size_t connections() const override { return peers_.size(); }

    // --- Connections ---

    void accept(const Caller& caller, net::Exchange ex) {
        const std::uint64_t id = next_peer_++;
        auto peer = std::make_shared<Peer>();
        peer->id = id;
        peer->caller = caller;
        // Handlers hold the hub weakly: a connection may outlive the service while it closes.
        auto ws = ex.accept_websocket(
            {.on_message =
                 [weak = weak_from_this(), id](std::string_view m) {
                     if (auto self = weak.lock()) self->on_message(id, m);
                 },
             .on_close =
                 [weak = weak_from_this(), id](std::uint16_t, std::string_view) {
                     if (auto self = weak.lock()) self->drop(id);
                 }},
            net::WebSocketOptions{
                .message_limit = message_limit, .queue = send_queue, .idle_timeout = heartbeat_timeout});
        if (!ws) return;  // Not an upgrade: answered 426.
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
        for (const auto& m : messages->as_array()) {
            if (json_text(m, "topic").value_or("").empty() || json_text(m, "event").value_or("").empty())
                return json_response(400, json::object{{"message", "Each message needs a topic and an event"}});
        }
        for (const auto& m : messages->as_array()) {
            const auto* payload = json_member(m, "payload");
            broadcast(json_text(m, "topic").value_or(""), json_text(m, "event").value_or(""),
                      payload ? *payload : json::value(json::object{}));
        }
        return net::HttpResponse::empty(202);
    }

private:
    Peer* find(std::uint64_t id) {
        auto it = peers_.find(id);
        return it == peers_.end() ? nullptr : it->second.get();
    }

    static void send(const Peer& peer, std::string message) {
        if (auto ws = peer.ws.lock()) ws->send(std::move(message));
    }

    void drop(std::uint64_t id) {
        auto it = peers_.find(id);
        if (it == peers_.end()) return;
        for (const auto& [topic, join] : it->second->joins) unsubscribe(topic, id);
        peers_.erase(it);
    }

    void unsubscribe(std::string_view topic, std::uint64_t id) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end()) return;
        it->second.erase(id);
        if (it->second.empty()) subscribers_.erase(it);
    }

    // The identity an access token stands for, decided as for an HTTP request with our key.
    Result<Caller> caller_from_token(std::string_view token) const {
        net::HttpRequest r;
        r.headers = {{"apikey", ctx_.keys.anon_key}, {"authorization", "Bearer " + std::string(token)}};
        return identify(r, ctx_.keys, ctx_.now_seconds());
    }

    void on_message(std::uint64_t id, std::string_view text_message) {
        Peer* peer = find(id);
        if (!peer) return;
        boost::system::error_code ec;
        json::value msg = json::parse(text_message, ec);
        const std::string topic = ec ? std::string{} : json_text(msg, "topic").value_or("");
        const std::string event = ec ? std::string{} : json_text(msg, "event").value_or("");
        if (topic.empty() || event.empty()) {
            log::debug("[Realtime] Ignored a message that is not {{topic, event, payload, ref}}");
            return;
        }
        const json::value ref = json_member(msg, "ref") ? *json_member(msg, "ref") : json::value(nullptr);
        const json::value* payload_ptr = json_member(msg, "payload");
        const json::value payload =
            payload_ptr && payload_ptr->is_object() ? *payload_ptr : json::value(json::object{});

        if (topic == "phoenix" && event == "heartbeat") return send(*peer, reply(topic, ref, true, json::object{}));
        if (event == "phx_join") return join(*peer, topic, payload, ref);
        auto joined = peer->joins.find(topic);
        if (joined == peer->joins.end()) return send(*peer, error_reply(topic, ref, "unmatched topic"));
        Join& j = joined->second;
        if (event == "phx_leave") {
            peer->joins.erase(joined);
            unsubscribe(topic, id);
            return send(*peer, reply(topic, ref, true, json::object{}));
        }
        if (event == "access_token") return refresh_token(*peer, j, payload, ref);
        if (event == "broadcast") return client_broadcast(*peer, j, payload, ref);
        send(*peer, error_reply(topic, ref, "unknown event " + event));
    }

    // phx_join: the channel's configuration, the caller for row checks, the table-change bindings.
    void join(Peer& peer, const std::string& topic, const json::value& payload, const json::value& ref) {
        // 1. The topic.
        if (!topic.starts_with(topic_prefix) || topic.size() == topic_prefix.size() || topic.size() > max_topic_length)
            return send(peer, error_reply(topic, ref, "Invalid topic: expected realtime:<channel name>"));
        if (!peer.joins.contains(topic) && peer.joins.size() >= max_channels_per_connection)
            return send(peer, error_reply(topic, ref, "Too many channels"));
        const json::value* config = json_member(payload, "config");
        const json::value empty = json::object{};
        if (!config || !config->is_object()) config = &empty;
        Join j{.topic = topic, .name = topic.substr(topic_prefix.size())};
        if (const auto* b = json_member(*config, "broadcast")) {
            j.self = json_bool(*b, "self").value_or(false);
            j.ack = json_bool(*b, "ack").value_or(false);
        }

        // 2. Who is listening: the token in the join, else the connection's key.
        j.caller = peer.caller;
        if (const auto* token = json_member(payload, "access_token"); token && token->is_string()) {
            auto who = caller_from_token(token->as_string());
            if (!who) return send(peer, error_reply(topic, ref, who.error().message));
            j.caller = *who;
        }
        // Authorisation-based private channels need policies this backend does not have.
        if (json_bool(*config, "private").value_or(false) && !j.caller.is_service())
            return send(peer,
                        error_reply(topic, ref, "Unauthorized: private channels are not available on this backend"));

        // 3. Table-change bindings.
        json::array answered;
        if (const auto* changes = json_member(*config, "postgres_changes"); changes && !changes->is_null()) {
            if (!changes->is_array()) return send(peer, error_reply(topic, ref, "postgres_changes must be a list"));
            for (const auto& c : changes->as_array()) {
                auto binding = make_binding(c, j.caller);
                if (!binding) return send(peer, error_reply(topic, ref, binding.error().message));
                json::object echo{
                    {"id", binding->id}, {"event", binding->event}, {"schema", "public"}, {"table", binding->table}};
                if (!binding->filter_text.empty()) echo["filter"] = binding->filter_text;
                answered.push_back(std::move(echo));
                j.bindings.push_back(std::move(*binding));
            }
        }

        // 4. Joined (a second join of the same topic replaces the first).
        peer.joins.insert_or_assign(topic, std::move(j));
        subscribers_[topic].insert(peer.id);
        send(peer, reply(topic, ref, true, json::object{{"postgres_changes", std::move(answered)}}));
    }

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
        b.id = next_binding_++;
        return b;
    }

    // access_token: the listener's new token. One that does not verify ends the channel.
    void refresh_token(Peer& peer, Join& j, const json::value& payload, const json::value& ref) {
        const std::string topic = j.topic;
        auto who = caller_from_token(json_text(payload, "access_token").value_or(""));
        if (!who) {
            peer.joins.erase(topic);
            unsubscribe(topic, peer.id);
            send(peer, error_reply(topic, ref, who.error().message));
            return send(peer, encode(topic, "phx_close", json::object{}, nullptr));
        }
        j.caller = *who;
        send(peer, reply(topic, ref, true, json::object{}));
    }

    void client_broadcast(Peer& peer, const Join& j, const json::value& payload, const json::value& ref) {
        const std::string event = json_text(payload, "event").value_or("");
        if (json_text(payload, "type").value_or("") != "broadcast" || event.empty())
            return send(peer, error_reply(j.topic, ref, "A broadcast needs {type: \"broadcast\", event, payload}"));
        if (is_server_channel(j.name) && !j.caller.is_service())
            return send(peer, error_reply(j.topic, ref, "Only the server may send on this channel"));
        const auto* inner = json_member(payload, "payload");
        deliver(j.topic, event, inner ? *inner : json::value(json::object{}), j.self ? nullptr : &peer);
        if (j.ack) send(peer, reply(j.topic, ref, true, json::object{}));
    }

    // One broadcast message to every subscriber of `topic` but `skip`; encoded once.
    std::size_t deliver(const std::string& topic, std::string_view event, const json::value& payload,
                        const Peer* skip) {
        auto it = subscribers_.find(topic);
        if (it == subscribers_.end()) return 0;
        const std::string message = encode(
            topic, "broadcast", json::object{{"type", "broadcast"}, {"event", event}, {"payload", payload}}, nullptr);
        std::size_t sent = 0;
        for (const std::uint64_t id : it->second) {
            if (skip && skip->id == id) continue;
            if (const Peer* p = find(id)) {
                send(*p, message);
                ++sent;
            }
        }
        return sent;
    }

    // A stored row changed: each subscription that asked for it and whose caller may read it.
    void on_change(const TableChange& change) {
        const Table* t = schema_.table(change.table);
        if (!t) return;
        const bool removed = change.type == "DELETE";
        const json::object& row = removed ? change.old_record : change.record;
        const std::string committed = timestamp(ctx_.clock);

        // The record (and the old one) as each caller reads them, worked out once per caller.
        struct Seen {
            std::optional<json::object> row, old;
        };
        std::map<std::string, Seen> seen;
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
                    if (!visible) visible = &view(j.caller);
                    if (!visible->row) break;
                    if (b.filter && !matches(*b.filter, *visible->row)) continue;
                    ids.push_back(b.id);
                }
                if (ids.empty()) continue;
                send(*peer, encode(topic, "postgres_changes",
                                   change_payload(*t, change.type, *visible, committed, std::move(ids)), nullptr));
            }
        }
    }

    template <class Seen>
    static json::object change_payload(const Table& t, const std::string& type, const Seen& visible,
                                       const std::string& committed, json::array ids) {
        json::array columns;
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
    base::Subscription changes_;
};

class RealtimeService final : public Service {
public:
    explicit RealtimeService(BackendContext& ctx) : hub_(std::make_shared<Hub>(ctx)) { hub_->attach(); }

    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        if (path == "websocket") {
            // Browsers send the page's origin with an upgrade and let any page connect: only our
            // own pages may (clients that are not browsers send none).
            if (!websocket_origin_allowed(r.header("origin"), hub_->options())) {
                log::warn("[Realtime] Refused a connection from a page of another site");
                return ex.respond(gateway_error(403, "Origin not allowed"));
            }
            const auto vsn = r.query_param("vsn");
            if (vsn && *vsn != protocol_version)
                return ex.respond(
                    gateway_error(400, "Unsupported protocol version " + *vsn + ": this server speaks 1.0.0"));
            return hub_->accept(caller, std::move(ex));
        }
        if (path == "api/broadcast") {
            if (r.method != "POST") return ex.respond(gateway_error(405, "Method not allowed"));
            return ex.respond(hub_->http_broadcast(r, caller));
        }
        ex.respond(gateway_error(404, "no Route matched with those values"));
    }

private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace

bool is_server_channel(std::string_view channel) {
    return std::any_of(std::begin(server_channel_prefixes), std::end(server_channel_prefixes),
                       [&](std::string_view p) { return channel.starts_with(p); });
}

std::unique_ptr<Service> make_realtime_service(BackendContext& ctx) { return std::make_unique<RealtimeService>(ctx); }

std::shared_ptr<Realtime> find_realtime(const BackendContext& ctx) { return ctx.realtime.lock(); }

}  // namespace zv::backend
