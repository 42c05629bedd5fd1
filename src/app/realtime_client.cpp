/*
 * Implements the realtime client: a shared core owns the single WebSocket, the replies awaited by
 * ref, the heartbeat and reconnect timers, and a weak list of channels, while each channel holds
 * the core only weakly. A channel's subscribe() marks it joining and sends phx_join at once when
 * the socket is open; otherwise opened() sends it once the connection is up. Incoming phx_reply
 * messages go to the callback waiting on their ref, and every other message goes to the live
 * channels on its topic, which pass it to broadcast handlers or to bindings by server id. When the
 * connection drops, channels are told first, then waiting replies fail, then a reconnect is timed
 * with back-off; forgetting the last channel closes the connection.
 */
#include "app/realtime_client.hpp"

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <map>

namespace zv::app {

namespace json = boost::json;

namespace {

// Each tick first checks whether the previous heartbeat was answered, so a silent connection is
// closed at the first tick after an unanswered heartbeat, between 25 and 50 seconds after it went
// quiet.
constexpr base::Millis heartbeat_interval{25'000};
// How long push() keeps a reply callback waiting before calling it with status "timeout".
constexpr base::Millis push_timeout{10'000};
/// Waits before reconnecting (and before rejoining a channel the server dropped); the last
/// one repeats.
constexpr std::array<base::Millis, 4> reconnect_delays{base::Millis{1'000}, base::Millis{2'000}, base::Millis{5'000},
                                                       base::Millis{10'000}};

// Clamps the attempt count to the table's last index: attempt 0 waits 1 s, attempt 2 waits 5 s,
// and attempt 7 takes min(7, 3) = 3 and waits 10 s.
base::Millis reconnect_delay(std::size_t attempt) {
    return reconnect_delays[std::min(attempt, reconnect_delays.size() - 1)];
}

using base::json_member;

// A member that json_text gives nothing for reads as the empty string, so a comparison against an
// expected value fails instead of throwing.
std::string text(const json::value& v, std::string_view key) { return base::json_text(v, key).value_or(""); }

// Returns a copy of the member when it is an object, and an empty object when it is missing or of
// another kind.
json::object object_at(const json::value& v, std::string_view key) {
    const auto* o = json_member(v, key);
    return o && o->is_object() ? o->as_object() : json::object{};
}

}  // namespace

// Covers values outside the four enumerators, which the switch does not handle.
std::string_view channel_status_name(ChannelStatus status) {
    switch (status) {
        case ChannelStatus::subscribed:
            return "SUBSCRIBED";
        case ChannelStatus::channel_error:
            return "CHANNEL_ERROR";
        case ChannelStatus::timed_out:
            return "TIMED_OUT";
        case ChannelStatus::closed:
            return "CLOSED";
    }
    return "CLOSED";
}

namespace detail {

/// The connection and what is waiting on it, shared by the client and (weakly) its channels.
struct RealtimeCore {
    // idle means there is no socket and none is being made; connecting lasts from connect() until
    // opened() or lost().
    enum class Socket { idle, connecting, open };
    using ReplyFn = std::function<void(std::string_view status, const json::value& response)>;
    // The timer is kept beside its callback so that fail_pending() can cancel it.
    struct Pending {
        ReplyFn done;
        base::Timer timeout;
    };

    RealtimeCore(net::EventLoop& l, base::Clock& c, BackendConfig cfg, RealtimeClient::TokenProvider t)
        : loop(l), clock(c), config(std::move(cfg)), tokens(std::move(t)), ws(l) {}

    net::EventLoop& loop;
    base::Clock& clock;
    BackendConfig config;
    RealtimeClient::TokenProvider tokens;
    std::string explicit_token;
    net::WebSocketClient ws;
    Socket socket = Socket::idle;
    // Refs are decimal strings counting up from 1 and shared by joins, leaves, heartbeats and
    // broadcasts, so each one keys a single entry in `pending`.
    std::uint64_t next_ref = 1;
    // Weak: the owners keep the channels alive, not the core.
    std::vector<std::weak_ptr<RealtimeChannel>> channels;
    std::map<std::string, Pending> pending;  // by ref
    std::optional<std::string> heartbeat_ref;
    base::Timer heartbeat_timer;
    base::Timer reconnect_timer;
    // Index into reconnect_delays; reset to 0 by opened() and disconnect(), so the first retry
    // after a good connection waits 1 s.
    std::size_t attempts = 0;

    std::string make_ref() { return std::to_string(next_ref++); }

    /// The token joins carry: the provider's, else the one set, else the public key.
    std::string token() const {
        // The provider is asked on every call, so each join carries its current token; an empty
        // optional or an empty string falls through.
        if (tokens)
            if (auto t = tokens(); t && !t->empty()) return *t;
        return explicit_token.empty() ? config.anon_key : explicit_token;
    }

    // Prunes expired entries, then returns strong references so a callback run during a loop
    // cannot destroy a channel the loop is still using.
    std::vector<std::shared_ptr<RealtimeChannel>> live_channels() {
        std::vector<std::shared_ptr<RealtimeChannel>> out;
        std::erase_if(channels, [](const auto& w) { return w.expired(); });
        for (const auto& w : channels)
            if (auto c = w.lock()) out.push_back(std::move(c));
        return out;
    }

    /// Sends one message; with `done`, its reply (or "timeout" after push_timeout) goes there.
    bool push(const std::string& topic, std::string_view event, json::value payload, const std::string& ref,
              const std::string& join_ref = {}, ReplyFn done = {}) {
        json::object m{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}};
        if (!join_ref.empty()) m["join_ref"] = join_ref;
        // On failure no callback is registered and false is returned; callers such as send_join()
        // then call ensure_connected().
        if (socket != Socket::open || !ws.send(json::serialize(m))) return false;
        if (done) {
            // The timer lives in `pending`, owned by this core, so `this` outlives it.
            auto timer = clock.call_after(push_timeout, [this, ref] {
                auto it = pending.find(ref);
                if (it == pending.end()) return;
                auto fn = std::move(it->second.done);
                pending.erase(it);
                fn("timeout", json::value(nullptr));
            });
            pending[ref] = Pending{std::move(done), std::move(timer)};
        }
        return true;
    }

    void ensure_connected() {
        // Nothing happens while connecting, while open, or while a back-off timer waits, so a
        // subscribe during back-off waits for that timer.
        if (socket != Socket::idle || reconnect_timer.active()) return;
        connect();
    }

    void connect() {
        socket = Socket::connecting;
        // The WebSocketClient is a member and calls nothing once replaced or destroyed, so
        // its handlers may hold `this`.
        ws.connect(RealtimeClient::socket_url(config),
                   {.on_open = [this] { opened(); },
                    .on_message = [this](std::string_view m) { received(m); },
                    .on_close = [this](std::uint16_t, std::string_view reason) { lost(std::string(reason)); }});
    }

    // Called from the WebSocket's on_open handler.
    void opened() {
        socket = Socket::open;
        attempts = 0;
        heartbeat_ref.reset();
        heartbeat_timer =
            clock.call_every(heartbeat_interval, [this] { heartbeat(); });  // A member: cancelled with us.
        auto live = live_channels();
        // The last channel may have gone while the socket was connecting; then the fresh
        // connection is closed at once.
        if (live.empty()) return disconnect();
        // Only channels that are joining, joined or errored are joined again; closed and failed
        // ones wait for an explicit subscribe().
        for (auto& c : live)
            if (c->state_ == RealtimeChannel::State::joining || c->state_ == RealtimeChannel::State::joined ||
                c->state_ == RealtimeChannel::State::errored)
                c->send_join();
    }

    void heartbeat() {
        if (socket != Socket::open) return;
        // A heartbeat_ref still set means the previous heartbeat got no answer, or got only the
        // "timeout" status.
        if (heartbeat_ref) {
            // The last heartbeat went unanswered: the connection is dead even if TCP says not.
            ws.close(net::close_code::normal, "heartbeat timeout");
            return lost("Heartbeat timed out");
        }
        heartbeat_ref = make_ref();
        // Any answer shows the connection alive; a timed-out wait leaves the heartbeat unanswered.
        // The callback waits in `pending`, a member, so `this` outlives it.
        push("phoenix", "heartbeat", json::object{}, *heartbeat_ref, {},
             [this, ref = *heartbeat_ref](std::string_view status, const json::value&) {
                 // The ref check keeps a late answer to an older heartbeat from clearing a newer
                 // one.
                 if (status != "timeout" && heartbeat_ref == ref) heartbeat_ref.reset();
             });
    }

    /// The connection ended without our asking: channels hear CHANNEL_ERROR, and a new
    /// connection is tried after the back-off while any channel still wants one.
    void lost(const std::string& reason) {
        // Reached from the socket's on_close or from a heartbeat timeout.
        socket = Socket::idle;
        heartbeat_timer.cancel();
        heartbeat_ref.reset();
        // Channels first, so that their unanswered joins count as lost, not refused.
        auto live = live_channels();
        for (auto& c : live) c->lost(reason.empty() ? "Connection lost" : reason);
        // Channel::lost() has already moved joining channels to errored, so the "error" replies
        // sent here fail on_join_reply()'s state check instead of marking the channels failed.
        fail_pending(Notify::yes);
        if (live.empty()) return;
        // Post-increment: the first loss after an open waits reconnect_delays[0], 1 s, and
        // repeated losses step on to 10 s.
        const auto delay = reconnect_delay(attempts++);
        log::info("[Realtime] Connection lost ({}); reconnecting in {} ms", reason.empty() ? "no reason given" : reason,
                  delay.count());
        reconnect_timer = clock.call_after(delay, [this] {  // A member: cancelled with us.
            // Checked again when the timer fires, since every channel may be gone by then.
            if (socket == Socket::idle && !live_channels().empty()) connect();
        });
    }

    enum class Notify { no, yes };

    // The map is moved out first, so callbacks that push new requests add them to a fresh map that
    // this loop neither walks nor fails.
    void fail_pending(Notify notify) {
        auto waiting = std::move(pending);
        pending.clear();
        for (auto& [ref, p] : waiting) {
            p.timeout.cancel();
            if (notify == Notify::yes && p.done) p.done("error", json::object{{"reason", "Connection lost"}});
        }
    }

    // The destructor passes Notify::no so no callback runs while the client goes away; every other
    // caller notifies.
    void disconnect(Notify notify = Notify::yes) {
        reconnect_timer.cancel();
        heartbeat_timer.cancel();
        heartbeat_ref.reset();
        // Close is only sent while a socket is being made or is open.
        if (socket != Socket::idle) ws.close(net::close_code::normal, "Client disconnect");
        socket = Socket::idle;
        attempts = 0;
        fail_pending(notify);
    }

    // Text that does not parse, or is not a JSON object, is dropped without a log.
    void received(std::string_view text_message) {
        boost::system::error_code ec;
        json::value msg = json::parse(text_message, ec);
        if (ec || !msg.is_object()) return;
        const std::string topic = text(msg, "topic"), event = text(msg, "event"), ref = text(msg, "ref");
        const json::value* payload = json_member(msg, "payload");
        // A missing payload is read as an empty object so the lookups below always have something
        // to read.
        const json::value empty = json::object{};
        if (!payload) payload = &empty;

        // 1. Replies go to whoever waits for them.
        if (event == "phx_reply") {
            // The callback is taken out before it runs, so it runs once and the timeout timer
            // later finds no entry.
            auto it = pending.find(ref);
            if (it != pending.end()) {
                auto fn = std::move(it->second.done);
                pending.erase(it);
                return fn(text(*payload, "status"), json_member(*payload, "response")
                                                        ? *json_member(*payload, "response")
                                                        : json::value(nullptr));
            }
            // Replies nobody waits for, such as those to leaves and broadcasts, are only logged,
            // and only when they report an error.
            if (text(*payload, "status") == "error")
                log::warn("[Realtime] {}: {}", topic, text(object_at(*payload, "response"), "reason"));
            return;
        }

        // 2. Everything else to the channels on that topic (of the current join, when named).
        const std::string join_ref = text(msg, "join_ref");
        for (auto& c : live_channels()) {
            if (c->topic_ != topic) continue;
            // A message naming another join is left out, so traffic of an earlier join never
            // reaches a rejoined channel; a message without join_ref goes to every channel on the
            // topic.
            if (!join_ref.empty() && join_ref != c->join_ref_) continue;
            c->on_message(event, *payload);
        }
    }

    /// Called when a channel is removed or destroyed: with none left, the connection closes.
    void forget(const RealtimeChannel* gone) {
        // Inside a channel's destructor its weak entry has already expired, so `!c` removes it;
        // the pointer test covers remove_channel(), where the owner still holds the channel.
        std::erase_if(channels, [&](const auto& w) {
            auto c = w.lock();
            return !c || c.get() == gone;
        });
        // The last channel leaving closes the socket and cancels any pending reconnect.
        if (channels.empty()) disconnect();
    }
};

}  // namespace detail

// --- RealtimeChannel ---

RealtimeChannel::RealtimeChannel(std::weak_ptr<detail::RealtimeCore> core, std::string name, ChannelConfig config)
    : core_(std::move(core)), name_(std::move(name)), topic_("realtime:" + name_), config_(std::move(config)) {}

// When the client is gone, or remove_channel() has cleared core_, the destructor sends nothing and
// forgets nothing.
RealtimeChannel::~RealtimeChannel() {
    auto core = core_.lock();
    if (!core) return;
    if (state_ == State::joined || state_ == State::joining)
        core->push(topic_, "phx_leave", json::object{}, core->make_ref(), join_ref_);
    core->forget(this);
}

// Handlers are only appended: two for the same event both run, in the order they were added.
RealtimeChannel& RealtimeChannel::on_broadcast(std::string event, BroadcastHandler fn) {
    broadcast_handlers_.emplace_back(std::move(event), std::move(fn));
    return *this;
}

// The order matters: the join sends the bindings in this order, and on_join_reply() matches the
// server's answer to them by position.
RealtimeChannel& RealtimeChannel::on_postgres_changes(std::string event, std::string table, std::string filter,
                                                      ChangeHandler fn) {
    bindings_.push_back(Binding{
        .event = std::move(event), .table = std::move(table), .filter = std::move(filter), .fn = std::move(fn)});
    return *this;
}

// The handler is replaced even while joining or joined. From errored or failed, a call starts a
// new join.
void RealtimeChannel::subscribe(StatusHandler on_status) {
    on_status_ = std::move(on_status);
    if (state_ == State::joining || state_ == State::joined) return;
    auto core = core_.lock();
    if (!core) return;
    state_ = State::joining;
    // Otherwise the join is sent by opened() once the connection is made.
    if (core->socket == detail::RealtimeCore::Socket::open) return send_join();
    core->ensure_connected();  // The join goes out once the connection opens.
}

void RealtimeChannel::send_join() {
    auto core = core_.lock();
    if (!core) return;
    state_ = State::joining;
    json::array changes;
    for (const auto& b : bindings_) {
        json::object c{{"event", b.event}, {"schema", "public"}, {"table", b.table}};
        if (!b.filter.empty()) c["filter"] = b.filter;
        changes.push_back(std::move(c));
    }
    json::object config{{"broadcast", json::object{{"self", config_.broadcast_self}, {"ack", config_.broadcast_ack}}},
                        {"presence", json::object{{"key", config_.presence_key}}},
                        {"postgres_changes", std::move(changes)},
                        {"private", config_.private_channel}};
    // Each join takes a fresh ref, so replies to and messages of an earlier join are told apart
    // and dropped.
    join_ref_ = core->make_ref();
    // The reply handler holds the channel weakly: its owner may drop it before the answer.
    const bool sent = core->push(
        topic_, "phx_join", json::object{{"config", std::move(config)}, {"access_token", core->token()}}, join_ref_,
        join_ref_,
        [weak = weak_from_this(), join_ref = join_ref_](std::string_view status, const json::value& response) {
            if (auto self = weak.lock()) self->on_join_reply(join_ref, status, response);
        });
    // When sent is false the state stays joining, so opened() sends the join again on the next
    // connection.
    if (!sent) core->ensure_connected();  // Sent again once the connection opens.
}

void RealtimeChannel::on_join_reply(const std::string& join_ref, std::string_view status, const json::value& response) {
    if (join_ref != join_ref_ || state_ != State::joining) return;  // An answer to an earlier join.
    // No timer is set here; opened() joins errored channels again on the next connection.
    if (status == "timeout") {
        // Joined again when the connection is next made.
        state_ = State::errored;
        return report(ChannelStatus::timed_out, "The server did not answer the join in time");
    }
    // Any status other than "ok" or "timeout" fails the channel, and failed channels are never
    // joined again automatically.
    if (status != "ok") {
        state_ = State::failed;
        const std::string reason = text(response, "reason");
        return report(ChannelStatus::channel_error, reason.empty() ? "The server refused to join the channel" : reason);
    }
    // The server answers one binding per requested one, in order, with its id.
    const auto* answered = json_member(response, "postgres_changes");
    const std::size_t count = answered && answered->is_array() ? answered->as_array().size() : 0;
    bool same = count == bindings_.size();
    for (std::size_t i = 0; same && i < count; ++i) {
        const auto& a = answered->as_array()[i];
        const auto& b = bindings_[i];
        const auto* id = json_member(a, "id");
        same = id && id->is_number() && text(a, "event") == b.event && text(a, "table") == b.table &&
               text(a, "schema") == "public" && text(a, "filter") == b.filter;
        // Ids are stored while matching proceeds, so on a later mismatch the earlier bindings keep
        // new ids, but the channel is marked failed anyway.
        if (same) bindings_[i].server_id = id->to_number<std::int64_t>();
    }
    if (!same) {
        state_ = State::failed;
        // The server did join the channel, so a leave is sent before the channel is reported as
        // failed.
        if (auto core = core_.lock()) core->push(topic_, "phx_leave", json::object{}, core->make_ref(), join_ref_);
        return report(ChannelStatus::channel_error, "mismatch between server and client bindings for postgres changes");
    }
    state_ = State::joined;
    // A successful join resets the back-off used after phx_error.
    rejoin_attempts_ = 0;
    report(ChannelStatus::subscribed);
}

void RealtimeChannel::on_message(std::string_view event, const json::value& payload) {
    // Messages reaching a channel that is not joined are dropped.
    if (state_ != State::joined) return;
    if (event == "broadcast") {
        BroadcastMessage m{.event = text(payload, "event")};
        if (const auto* inner = json_member(payload, "payload")) m.payload = *inner;
        // A handler may drop the channel: keep it alive for the rest of the loop.
        auto self = shared_from_this();
        // Copies the handlers so that one added during the loop cannot invalidate the iteration.
        const auto handlers = broadcast_handlers_;
        for (const auto& [name, fn] : handlers)
            if ((name == "*" || name == m.event) && fn) fn(m);
        return;
    }
    if (event == "postgres_changes") {
        // The server lists the ids of the bindings a change matches; a binding whose server_id is
        // not in the list never hears the change.
        const auto* ids = json_member(payload, "ids");
        const json::value data =
            json_member(payload, "data") ? *json_member(payload, "data") : json::value(json::object{});
        PostgresChange change{
            .schema = text(data, "schema"),
            .table = text(data, "table"),
            .commit_timestamp = text(data, "commit_timestamp"),
            .event_type = text(data, "type"),
            .new_record = object_at(data, "record"),
            .old_record = object_at(data, "old_record"),
            .errors = json_member(data, "errors") ? *json_member(data, "errors") : json::value(nullptr)};
        auto self = shared_from_this();
        const auto bindings = bindings_;
        for (const auto& b : bindings) {
            const bool listed = ids && ids->is_array() &&
                                std::any_of(ids->as_array().begin(), ids->as_array().end(), [&](const json::value& id) {
                                    return id.is_number() && id.to_number<std::int64_t>() == b.server_id;
                                });
            if (listed && b.fn) b.fn(change);
        }
        return;
    }
    // The server closed the channel; it is not joined again unless subscribe() is called.
    if (event == "phx_close") {
        state_ = State::closed;
        return report(ChannelStatus::closed);
    }
    if (event == "phx_error") {
        // The server lost the channel: join again after a pause (or with the next connection).
        state_ = State::errored;
        if (auto core = core_.lock()) {
            // The back-off follows rejoin_attempts_: 1 s, 2 s, 5 s, then 10 s. The timer is a
            // member, so destroying the channel cancels it, and it holds the channel only weakly.
            rejoin_timer_ = core->clock.call_after(reconnect_delay(rejoin_attempts_++), [weak = weak_from_this()] {
                auto self = weak.lock();
                auto core = self ? self->core_.lock() : nullptr;
                // When the socket is down at that point, opened() sends the join on reconnect
                // instead.
                if (core && self->state_ == State::errored && core->socket == detail::RealtimeCore::Socket::open)
                    self->send_join();
            });
        }
        report(ChannelStatus::channel_error, "The server closed the channel after an error");
    }
}

// Only channels that were joined or joining hear about the loss; errored, failed and closed ones
// keep their state and are not told.
void RealtimeChannel::lost(const std::string& reason) {
    if (state_ != State::joined && state_ != State::joining) return;
    state_ = State::errored;
    report(ChannelStatus::channel_error, reason);
}

// The handler is copied because it may replace itself through subscribe() while running.
void RealtimeChannel::report(ChannelStatus status, const std::string& error) {
    if (!on_status_) return;
    auto self = shared_from_this();  // The handler may drop the channel.
    auto fn = on_status_;
    fn(status, error);
}

// No reply callback is attached, so a broadcast's reply is only logged, and only when it reports
// an error.
bool RealtimeChannel::send_broadcast(std::string event, json::value payload) {
    auto core = core_.lock();
    if (!core || state_ != State::joined) return false;
    return core->push(topic_, "broadcast",
                      json::object{{"type", "broadcast"}, {"event", std::move(event)}, {"payload", std::move(payload)}},
                      core->make_ref(), join_ref_);
}

// Clearing join_ref_ makes on_join_reply() ignore any late reply to the join just left; a second
// call reports nothing.
void RealtimeChannel::unsubscribe() {
    const bool was_open = state_ == State::joined || state_ == State::joining;
    if (auto core = core_.lock(); core && was_open)
        core->push(topic_, "phx_leave", json::object{}, core->make_ref(), join_ref_);
    const bool report_close = state_ != State::closed;
    state_ = State::closed;
    join_ref_.clear();
    if (report_close) report(ChannelStatus::closed);
}

// --- RealtimeClient ---

RealtimeClient::RealtimeClient(net::EventLoop& loop, base::Clock& clock, BackendConfig config, TokenProvider tokens)
    : core_(std::make_shared<detail::RealtimeCore>(loop, clock, std::move(config), std::move(tokens))) {}

// Callers may be going away too: nothing is reported any more.
RealtimeClient::~RealtimeClient() { core_->disconnect(detail::RealtimeCore::Notify::no); }

// The constructor is private, so the channel is built with new rather than make_shared; the core
// keeps it only weakly.
std::shared_ptr<RealtimeChannel> RealtimeClient::channel(std::string name, ChannelConfig config) {
    std::shared_ptr<RealtimeChannel> c(new RealtimeChannel(core_, std::move(name), std::move(config)));
    core_->channels.push_back(c);
    return c;
}

// Clearing core_ before forgetting means the channel's later destruction sends no second leave.
void RealtimeClient::remove_channel(const std::shared_ptr<RealtimeChannel>& channel) {
    if (!channel) return;
    channel->unsubscribe();
    channel->core_.reset();
    core_->forget(channel.get());
}

// Each channel loses its core first, so their destructors do nothing; the list is then cleared and
// the socket closed.
void RealtimeClient::remove_all_channels() {
    for (auto& c : core_->live_channels()) {
        c->unsubscribe();
        c->core_.reset();
    }
    core_->channels.clear();
    core_->disconnect();
}

std::vector<std::shared_ptr<RealtimeChannel>> RealtimeClient::channels() const { return core_->live_channels(); }

// An empty token falls back to token(), meaning the provider's or else the public key; a non-empty
// one is sent as it is, even when the provider has a token.
void RealtimeClient::set_auth(std::string access_token) {
    core_->explicit_token = std::move(access_token);
    const std::string token = core_->explicit_token.empty() ? core_->token() : core_->explicit_token;
    for (auto& c : core_->live_channels())
        if (c->joined())
            core_->push(c->topic_, "access_token", json::object{{"access_token", token}}, core_->make_ref(),
                        c->join_ref_);
}

// A socket that is still connecting counts as not connected.
bool RealtimeClient::is_connected() const { return core_->socket == detail::RealtimeCore::Socket::open; }

std::string RealtimeClient::socket_url(const BackendConfig& config) {
    std::string base = config.base_url;
    while (base.ends_with('/')) base.pop_back();
    if (base.starts_with("https://"))
        base = "wss://" + base.substr(8);
    else if (base.starts_with("http://"))
        base = "ws://" + base.substr(7);
    return base + "/realtime/v1/websocket?apikey=" + net::url_encode(config.anon_key) + "&vsn=1.0.0";
}

}  // namespace zv::app
