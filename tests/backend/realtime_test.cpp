/*
 * Drives the realtime websocket endpoint of a started backend through raw clients that speak the
 * channel protocol by hand: Peer for 1.0.0 object frames and PeerV2 for 2.0.0 array and binary
 * frames. RealtimeFixture starts the backend, opens connections with the anon key, and runs
 * lambdas on the server through run_on_loop to sign tokens, publish table changes and broadcast as
 * the server. Clients only receive anything while the shared client EventLoop is pumped by
 * run_until, and every wait is bounded by wait_limit. The tests cover joins and their refusals,
 * broadcasts and server-only channels, table changes chosen by filter and row visibility,
 * reconnects, upgrade checks, frame encoding and presence.
 */
#include "backend/realtime.hpp"

#include "backend/jwt.hpp"
#include "backend/realtime_protocol.hpp"
#include "backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/http.hpp"
#include "net/websocket.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace zv;
using namespace zv::backend;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Upper bound for every run_until wait, so a message that never comes fails the test instead of
// hanging it.
constexpr auto wait_limit = 10s;

// One raw client connection speaking the channel protocol by hand.
class Peer {
public:
    explicit Peer(net::EventLoop& loop) : loop_(loop), ws_(loop) {}

    // Handlers push each text message, parsed as a JSON object, into inbox_ and record the close
    // code. The method then pumps the loop until the socket opens or closes. The ASSERTs only
    // return from connect, so a caller goes on with a peer that never opened.
    void connect(const std::string& url) {
        ws_.connect(url, {.on_open = [this] { open_ = true; },
                          .on_message = [this](std::string_view m) { inbox_.push_back(json::parse(m).as_object()); },
                          .on_close =
                              [this](std::uint16_t code, std::string_view) {
                                  closed_ = true;
                                  close_code_ = code;
                              }});
        ASSERT_TRUE(loop_.run_until([&] { return open_ || closed_; }, wait_limit));
        ASSERT_TRUE(open_) << "no connection to " << url;
    }

    // Each message gets the next ref as a decimal string, counting 1, 2, ... per peer. The
    // returned ref is the text that reply() matches against.
    std::string send(std::string_view topic, std::string_view event, json::value payload) {
        const std::string ref = std::to_string(++ref_);
        ws_.send(json::serialize(
            json::object{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}}));
        return ref;
    }

    /// Waits for and takes the reply to `ref`.
    json::object reply(const std::string& ref) {
        // Compares the JSON ref with the text through c_str(), so only a string ref equal to it
        // matches.
        return take([&](const json::object& m) { return m.at("event") == "phx_reply" && m.at("ref") == ref.c_str(); });
    }

    /// Sends and waits for the reply; returns its payload {status, response}.
    json::object call(std::string_view topic, std::string_view event, json::value payload) {
        return reply(send(topic, event, std::move(payload))).at("payload").as_object();
    }

    // The join payload always carries config, an empty object by default. access_token is added
    // only when a token is given.
    json::object join(std::string_view topic, json::object config = {}, std::optional<std::string> token = {}) {
        json::object payload{{"config", std::move(config)}};
        if (token) payload["access_token"] = *token;
        return call(topic, "phx_join", std::move(payload));
    }

    /// A heartbeat and its reply: whatever the server queued for us before is here after it.
    void barrier() { EXPECT_EQ(call("phoenix", "heartbeat", json::object{}).at("status"), "ok"); }

    // Pumps the loop until some inbox message satisfies pred, then removes and returns that one
    // and leaves the rest for later takes. If the socket closes first or wait_limit passes, the
    // expectation fails and an empty object comes back, so any chained .at() on it throws.
    template <class Pred>
    json::object take(Pred pred) {
        std::optional<json::object> found;
        const bool ok = loop_.run_until(
            [&] {
                auto it = std::find_if(inbox_.begin(), inbox_.end(), pred);
                // While nothing matches, the wait goes on unless the socket has closed, which ends
                // it at once.
                if (it == inbox_.end()) return closed_;
                found = std::move(*it);
                inbox_.erase(it);
                return true;
            },
            wait_limit);
        EXPECT_TRUE(ok && found) << "message not received";
        return found.value_or(json::object{});
    }

    /// The messages of `event` received so far, taken out of the inbox.
    std::vector<json::object> drain(std::string_view event) {
        std::vector<json::object> out;
        for (auto it = inbox_.begin(); it != inbox_.end();) {
            // Never waits, unlike take; callers run barrier() first so that everything queued
            // before it is already in the inbox.
            if (it->at("event").as_string() == event) {
                out.push_back(std::move(*it));
                it = inbox_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    bool wait_closed() {
        return loop_.run_until([&] { return closed_; }, wait_limit);
    }
    std::uint16_t close_code() const { return close_code_; }
    net::WebSocketClient& ws() { return ws_; }

private:
    net::EventLoop& loop_;
    net::WebSocketClient ws_;
    std::vector<json::object> inbox_;
    bool open_ = false, closed_ = false;
    std::uint16_t close_code_ = 0;
    int ref_ = 0;
};

// Owns a started BackendFixture and the client-side EventLoop that every peer of a test runs on.
// Server-side work goes through backend.server().run_on_loop, whose lambdas receive the
// BackendContext.
struct RealtimeFixture {
    zv::testing::BackendFixture backend;
    net::EventLoop loop;

    RealtimeFixture() { backend.start(); }

    // Builds a protocol 1.0.0 URL with key as the apikey query parameter, appended as it is.
    std::string url(const std::string& key) const {
        return "ws://127.0.0.1:" + std::to_string(backend_port()) + "/realtime/v1/websocket?apikey=" + key +
               "&vsn=1.0.0";
    }
    // Reads the port on every call instead of keeping it, because a restarted backend serves on a
    // new port (see the reconnect test).
    std::uint16_t backend_port() const { return const_cast<RealtimeFixture*>(this)->backend.server().port(); }

    // Each Peer is heap-allocated because its socket handlers capture this, so its address must
    // stay fixed while the unique_ptr is moved around.
    std::unique_ptr<Peer> connect() {
        auto p = std::make_unique<Peer>(loop);
        p->connect(url(backend.server().anon_key()));
        return p;
    }

    // Signs an authenticated-role token for user_id with the server's signing key. Its exp is the
    // server's now_seconds() + 3600, one hour ahead.
    std::string user_token(const std::string& user_id) {
        std::string token;
        backend.server().run_on_loop([&](BackendContext& ctx) {
            token = jwt_sign({{"sub", user_id},
                              {"role", "authenticated"},
                              {"aud", "authenticated"},
                              {"exp", ctx.now_seconds() + 3600}},
                             ctx.keys.signing_key);
        });
        return token;
    }

    // Hands the change to the context's publish on the server side; peers see the result only when
    // they next pump the loop through take or barrier.
    void publish(TableChange change) {
        backend.server().run_on_loop([&](BackendContext& ctx) { ctx.publish(change); });
    }

    // Returns the count that broadcast() reports, which the tests compare with the number of
    // joined receivers. The ASSERT inside the lambda only leaves the lambda, so n stays 0 if no
    // realtime service is found.
    std::size_t server_broadcast(std::string_view channel, std::string_view event, json::value payload) {
        std::size_t n = 0;
        backend.server().run_on_loop([&](BackendContext& ctx) {
            auto rt = find_realtime(ctx);
            ASSERT_TRUE(rt);
            n = rt->broadcast(channel, event, payload);
        });
        return n;
    }
};

// self asks the server to send a member's own broadcasts back to it. ack asks for a phx_reply to
// each broadcast it sends.
json::object broadcast_config(bool self, bool ack = false) {
    return {{"broadcast", json::object{{"self", self}, {"ack", ack}}}};
}

json::object changes_config(json::array bindings) { return {{"postgres_changes", std::move(bindings)}}; }

// A postgres_changes binding on the public schema. filter is left out when empty, and the join
// reply then leaves it out too.
json::object binding(std::string_view table, std::string_view event = "*", std::string_view filter = {}) {
    json::object b{{"event", event}, {"schema", "public"}, {"table", table}};
    if (!filter.empty()) b["filter"] = filter;
    return b;
}

json::value broadcast_payload(std::string_view event, json::value inner) {
    return json::object{{"type", "broadcast"}, {"event", event}, {"payload", std::move(inner)}};
}

// Gives empty text when the response has no string reason, so a find() on it fails an expectation
// instead of throwing.
std::string reason_of(const json::object& reply) {
    const auto* r = reply.at("response").as_object().if_contains("reason");
    return r && r->is_string() ? std::string(r->as_string()) : std::string{};
}

}  // namespace

TEST(Realtime, JoinLeaveAndHeartbeatAreAnsweredInTheChannelProtocol) {
    RealtimeFixture f;
    auto a = f.connect();

    // Heartbeat on "phoenix".
    const std::string hb = a->send("phoenix", "heartbeat", json::object{});
    const json::object beat = a->reply(hb);
    EXPECT_EQ(beat.at("topic"), "phoenix");
    EXPECT_EQ(beat.at("payload").at("status"), "ok");

    // Join: ok with the bindings echoed (ids assigned, filter only when given).
    const auto joined =
        a->join("realtime:room-1",
                changes_config({binding("stock_prices", "INSERT"), binding("stock_prices", "*", "symbol=eq.AAPL")}));
    // Bindings come back in join order, each with a numeric id set by the server. Later change
    // messages name the bindings they match by these ids.
    ASSERT_EQ(joined.at("status"), "ok") << json::serialize(joined);
    const auto& bindings = joined.at("response").at("postgres_changes").as_array();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].at("event"), "INSERT");
    EXPECT_EQ(bindings[0].at("schema"), "public");
    EXPECT_EQ(bindings[0].at("table"), "stock_prices");
    EXPECT_FALSE(bindings[0].as_object().contains("filter"));
    EXPECT_EQ(bindings[1].at("filter"), "symbol=eq.AAPL");
    EXPECT_TRUE(bindings[0].at("id").is_number());
    EXPECT_NE(bindings[0].at("id"), bindings[1].at("id"));

    // Unknown events on a joined topic, anything on a topic not joined.
    auto unknown = a->call("realtime:room-1", "presence_dance", json::object{});
    EXPECT_EQ(unknown.at("status"), "error");
    EXPECT_NE(reason_of(unknown).find("unknown event"), std::string::npos);
    auto unmatched = a->call("realtime:elsewhere", "broadcast", broadcast_payload("x", json::object{}));
    EXPECT_EQ(unmatched.at("status"), "error");
    EXPECT_EQ(reason_of(unmatched), "unmatched topic");

    // Leave: ok, and the topic is no longer joined.
    EXPECT_EQ(a->call("realtime:room-1", "phx_leave", json::object{}).at("status"), "ok");
    // After phx_leave the topic answers exactly as one that was never joined.
    EXPECT_EQ(reason_of(a->call("realtime:room-1", "broadcast", broadcast_payload("x", json::object{}))),
              "unmatched topic");
}

TEST(Realtime, JoinsThatCannotBeHonouredAreRefusedWithAReason) {
    RealtimeFixture f;
    auto a = f.connect();
    // A token whose exp lies 10 seconds in the past on the server's clock, to be refused as
    // expired.
    const std::string expired = [&] {
        std::string token;
        f.backend.server().run_on_loop([&](BackendContext& ctx) {
            token = jwt_sign({{"sub", "u1"}, {"role", "authenticated"}, {"exp", ctx.now_seconds() - 10}},
                             ctx.keys.signing_key);
        });
        return token;
    }();
    struct Case {
        std::string topic;
        json::object payload;
        std::string reason_part;
    };
    // Each join must be refused with a reason containing reason_part. The cases are a topic
    // without the realtime: prefix, an empty name or a 300-character name; bindings to an unknown
    // table, event, schema or column; a pattern operator; a value that does not convert; a filter
    // with no operator; a bad or expired token; and a private channel.
    const Case cases[] = {
        {"prices:stocks", {{"config", json::object{}}}, "Invalid topic"},
        {"realtime:", {{"config", json::object{}}}, "Invalid topic"},
        {"realtime:" + std::string(300, 'x'), {{"config", json::object{}}}, "Invalid topic"},
        {"realtime:t", {{"config", changes_config({binding("no_such_table")})}}, "no such table"},
        {"realtime:t",
         {{"config", changes_config({binding("stock_prices", "UPSERT")})}},
         "Invalid postgres_changes event"},
        {"realtime:t",
         {{"config", changes_config({json::object{{"event", "*"}, {"schema", "auth"}, {"table", "users"}}})}},
         "only public"},
        {"realtime:t", {{"config", changes_config({binding("stock_prices", "*", "nocolumn=eq.1")})}}, "no column"},
        {"realtime:t",
         {{"config", changes_config({binding("stock_prices", "*", "symbol=like.A*")})}},
         "unknown operator"},
        {"realtime:t",
         {{"config", changes_config({binding("stock_prices", "*", "price=eq.cheap")})}},
         "invalid input syntax"},
        {"realtime:t", {{"config", changes_config({binding("stock_prices", "*", "symbol")})}}, "column=operator.value"},
        {"realtime:t", {{"config", json::object{}}, {"access_token", "not-a-token"}}, "invalid JWT"},
        {"realtime:t", {{"config", json::object{}}, {"access_token", expired}}, "JWT expired"},
        {"realtime:t", {{"config", json::object{{"private", true}}}}, "private channels"},
    };
    for (const auto& c : cases) {
        const auto r = a->call(c.topic, "phx_join", c.payload);
        EXPECT_EQ(r.at("status"), "error") << c.topic << " " << json::serialize(c.payload);
        EXPECT_NE(reason_of(r).find(c.reason_part), std::string::npos)
            << reason_of(r) << " / expected: " << c.reason_part;
    }
    // None of them joined.
    EXPECT_EQ(reason_of(a->call("realtime:t", "broadcast", broadcast_payload("x", json::object{}))), "unmatched topic");
}

TEST(Realtime, BroadcastsReachTheOtherSubscribersAndTheSenderOnlyWhenAsked) {
    RealtimeFixture f;
    auto a = f.connect(), b = f.connect(), other = f.connect();
    ASSERT_EQ(a->join("realtime:room", broadcast_config(false)).at("status"), "ok");
    ASSERT_EQ(b->join("realtime:room", broadcast_config(true, true)).at("status"), "ok");
    ASSERT_EQ(other->join("realtime:other-room").at("status"), "ok");

    // A sends: B hears it; A (no self) and the other room do not. No ack was asked for.
    a->send("realtime:room", "broadcast", broadcast_payload("message", json::object{{"text", "hi <b>&"}}));
    // The text with markup characters arrives exactly as sent, inside the broadcast's type, event
    // and payload envelope.
    const auto heard = b->take([](const json::object& m) { return m.at("event") == "broadcast"; });
    EXPECT_EQ(heard.at("topic"), "realtime:room");
    EXPECT_EQ(heard.at("payload").at("type"), "broadcast");
    EXPECT_EQ(heard.at("payload").at("event"), "message");
    EXPECT_EQ(heard.at("payload").at("payload").at("text"), "hi <b>&");
    // Only after these barriers do the empty drains show that a got neither a copy (self false)
    // nor a reply (no ack), and that the other room got nothing.
    a->barrier();
    other->barrier();
    EXPECT_TRUE(a->drain("broadcast").empty());
    EXPECT_TRUE(a->drain("phx_reply").empty());
    EXPECT_TRUE(other->drain("broadcast").empty());

    // B sends with self and ack: both hear it, and B is answered.
    const std::string ref = b->send("realtime:room", "broadcast", broadcast_payload("message", json::object{{"n", 2}}));
    // With ack the sender gets an ok phx_reply for its ref, and with self it also hears its own
    // broadcast.
    EXPECT_EQ(b->reply(ref).at("payload").at("status"), "ok");
    EXPECT_EQ(
        a->take([](const json::object& m) { return m.at("event") == "broadcast"; }).at("payload").at("payload").at("n"),
        2);
    EXPECT_EQ(
        b->take([](const json::object& m) { return m.at("event") == "broadcast"; }).at("payload").at("payload").at("n"),
        2);

    // A malformed broadcast is refused.
    EXPECT_EQ(a->call("realtime:room", "broadcast", json::object{{"event", "x"}}).at("status"), "error");
}

TEST(Realtime, PriceChannelsCarryOnlyTheServersBroadcasts) {
    RealtimeFixture f;
    auto a = f.connect(), b = f.connect();
    ASSERT_EQ(a->join("realtime:prices:stocks").at("status"), "ok");
    ASSERT_EQ(b->join("realtime:prices:stocks").at("status"), "ok");

    // 1. A client may listen but not send.
    const auto refused = a->call("realtime:prices:stocks", "broadcast",
                                 broadcast_payload("price_update", json::object{{"symbol", "AAPL"}}));
    EXPECT_EQ(refused.at("status"), "error");
    EXPECT_NE(reason_of(refused).find("Only the server"), std::string::npos);
    b->barrier();
    EXPECT_TRUE(b->drain("broadcast").empty());

    // 2. The server's own broadcast reaches both.
    EXPECT_EQ(f.server_broadcast("prices:stocks", "price_update", json::object{{"symbol", "AAPL"}, {"price", 190.5}}),
              2u);
    for (auto* p : {a.get(), b.get()}) {
        const auto m = p->take([](const json::object& x) { return x.at("event") == "broadcast"; });
        EXPECT_EQ(m.at("topic"), "realtime:prices:stocks");
        EXPECT_EQ(m.at("payload").at("event"), "price_update");
        EXPECT_EQ(m.at("payload").at("payload").at("price"), 190.5);
    }

    // 3. The HTTP broadcast API: the service key only.
    zv::testing::HttpClient http(f.backend.server().port());
    // The HTTP body names the topic without the realtime: prefix, as server_broadcast does, and
    // the peers joined on realtime:prices:stocks receive it.
    const std::string body =
        R"({"messages":[{"topic":"prices:stocks","event":"b","payload":{"d":[{"s":"MSFT","p":410.2}],"t":1767623400000}}]})";
    auto post = [&](const std::string& key, const std::string& bearer) {
        std::vector<std::pair<std::string, std::string>> h{{"apikey", key}, {"Content-Type", "application/json"}};
        if (!bearer.empty()) h.emplace_back("Authorization", "Bearer " + bearer);
        return http.request("POST", "/realtime/v1/api/broadcast", h, body);
    };
    // Neither the anon key alone nor the anon key with a user's bearer token may broadcast; both
    // get 403, and the barrier and drain show nothing was delivered. The service key gets 202.
    EXPECT_EQ(post(f.backend.server().anon_key(), "").status, 403);
    EXPECT_EQ(post(f.backend.server().anon_key(), f.user_token("u1")).status, 403);
    b->barrier();
    EXPECT_TRUE(b->drain("broadcast").empty());
    EXPECT_EQ(post(f.backend.server().service_key(), "").status, 202);
    for (auto* p : {a.get(), b.get()}) {
        const auto m = p->take([](const json::object& x) { return x.at("event") == "broadcast"; });
        EXPECT_EQ(m.at("payload").at("event"), "b");
        EXPECT_EQ(m.at("payload").at("payload").at("d").at(0).at("s"), "MSFT");
    }

    // 4. A connection that joins with the service key is the server.
    auto server = f.connect();
    // Joining with the service key as access_token lets this connection send on a server-only
    // channel where anon members are refused.
    ASSERT_EQ(server->join("realtime:prices:stocks", {}, f.backend.server().service_key()).at("status"), "ok");
    server->send("realtime:prices:stocks", "broadcast", broadcast_payload("full", json::object{{"n", 1}}));
    EXPECT_EQ(a->take([](const json::object& x) { return x.at("event") == "broadcast"; }).at("payload").at("event"),
              "full");

    // 5. Which names are server-only.
    const std::pair<std::string_view, bool> names[] = {
        {"prices:stocks", true}, {"prices:indexes", true},   {"market_metrics:spx", true},
        {"crypto:btc", true},    {"crypto-prices", true},    {"commodities-live", true},
        {"macro_updates", true}, {"trades-realtime", false}, {"community-messages-a-b", false},
        {"prices", false},       {"my-prices:x", false},
    };
    for (const auto& [name, server_only] : names) EXPECT_EQ(is_server_channel(name), server_only) << name;
}

// "macro_updates": clients listen for "macro_updated", only the server sends it.
TEST(Realtime, MacroUpdatesCarryOnlyTheServersBroadcasts) {
    RealtimeFixture f;
    auto a = f.connect(), b = f.connect();
    // Both members hold user tokens, yet a user token still cannot broadcast here; only
    // server_broadcast reaches them.
    ASSERT_EQ(a->join("realtime:macro_updates", {}, f.user_token("u1")).at("status"), "ok");
    ASSERT_EQ(b->join("realtime:macro_updates", {}, f.user_token("u2")).at("status"), "ok");
    const auto refused =
        a->call("realtime:macro_updates", "broadcast", broadcast_payload("macro_updated", json::object{{"score", 1}}));
    EXPECT_EQ(refused.at("status"), "error");
    EXPECT_NE(reason_of(refused).find("Only the server"), std::string::npos);
    b->barrier();
    EXPECT_TRUE(b->drain("broadcast").empty());
    // 2: both joined members are counted as receivers.
    EXPECT_EQ(f.server_broadcast("macro_updates", "macro_updated", json::object{{"score", 61}}), 2u);
    const auto m = b->take([](const json::object& x) { return x.at("event") == "broadcast"; });
    EXPECT_EQ(m.at("payload").at("event"), "macro_updated");
    EXPECT_EQ(m.at("payload").at("payload").at("score"), 61);
}

TEST(Realtime, TableChangesReachOnlySubscribersWhoMayReadTheRow) {
    RealtimeFixture f;
    const std::string ann = "11111111-1111-4111-8111-111111111111", bob = "22222222-2222-4222-8222-222222222222";
    auto a = f.connect(), b = f.connect(), anon = f.connect();
    const auto ja = a->join("realtime:profiles", changes_config({binding("profiles")}), f.user_token(ann));
    ASSERT_EQ(ja.at("status"), "ok") << json::serialize(ja);
    ASSERT_EQ(b->join("realtime:profiles", changes_config({binding("profiles")}), f.user_token(bob)).at("status"),
              "ok");
    // anon joins without a token and binds only UPDATE, which is why no DELETE reaches it in step
    // 3.
    ASSERT_EQ(anon->join("realtime:profiles", changes_config({binding("profiles", "UPDATE")})).at("status"), "ok");
    // The id given to a's binding, expected back in the ids list of each change that a hears.
    const auto binding_id = ja.at("response").at("postgres_changes").at(0).at("id");

    // A private row (is_public false) owned by ann. last_login and tradingview_username are the
    // columns later hidden from readers who do not own it.
    json::object before{{"id", "a0000000-0000-4000-8000-000000000001"},
                        {"user_id", ann},
                        {"display_name", "Ann"},
                        {"avatar_url", nullptr},
                        {"is_public", false},
                        {"created_at", "2026-01-05T14:00:00.000Z"},
                        {"updated_at", "2026-01-05T14:00:00.000Z"},
                        {"last_login", "2026-01-05T13:00:00.000Z"},
                        {"tradingview_username", "ann_tv"}};
    json::object after = before;
    after["display_name"] = "Ann B.";

    // 1. A private profile: only its owner hears of it, with every column.
    f.publish({.table = "profiles", .type = "UPDATE", .record = after, .old_record = before});
    const auto got = a->take([](const json::object& m) { return m.at("event") == "postgres_changes"; });
    EXPECT_EQ(got.at("topic"), "realtime:profiles");
    const auto& payload = got.at("payload");
    EXPECT_EQ(payload.at("ids").as_array(), json::array{binding_id});
    const auto& data = payload.at("data");
    EXPECT_EQ(data.at("schema"), "public");
    EXPECT_EQ(data.at("table"), "profiles");
    EXPECT_EQ(data.at("type"), "UPDATE");
    EXPECT_TRUE(data.at("errors").is_null());
    EXPECT_TRUE(data.at("commit_timestamp").as_string().ends_with("Z"));
    EXPECT_EQ(data.at("record").at("display_name"), "Ann B.");
    EXPECT_EQ(data.at("record").at("tradingview_username"), "ann_tv");
    EXPECT_EQ(data.at("old_record").at("display_name"), "Ann");
    // columns lists each column with its type, and user_id must be reported as uuid.
    bool has_uuid_column = false;
    for (const auto& c : data.at("columns").as_array())
        if (c.at("name") == "user_id") has_uuid_column = c.at("type") == "uuid";
    EXPECT_TRUE(has_uuid_column);
    // b and anon neither own the row nor may read it while it is private, so their drains after
    // the barriers must be empty.
    b->barrier();
    anon->barrier();
    EXPECT_TRUE(b->drain("postgres_changes").empty());
    EXPECT_TRUE(anon->drain("postgres_changes").empty());

    // 2. Made public: others hear it, with the public columns only.
    json::object shown = after;
    shown["is_public"] = true;
    // is_public is now true, so b and anon may read the new row. The owner also hears this change,
    // taken below with every column.
    f.publish({.table = "profiles", .type = "UPDATE", .record = shown, .old_record = after});
    for (auto* p : {b.get(), anon.get()}) {
        const auto m = p->take([](const json::object& x) { return x.at("event") == "postgres_changes"; });
        const auto& rec = m.at("payload").at("data").at("record");
        EXPECT_EQ(rec.at("display_name"), "Ann B.");
        EXPECT_TRUE(rec.at("last_login").is_null());
        EXPECT_TRUE(rec.at("tradingview_username").is_null());
        // The old row was private: nothing of it is shown.
        EXPECT_TRUE(m.at("payload").at("data").at("old_record").as_object().empty());
    }
    // The owner's copy of the same change still carries the owner-only column.
    EXPECT_EQ(a->take([](const json::object& x) { return x.at("event") == "postgres_changes"; })
                  .at("payload")
                  .at("data")
                  .at("record")
                  .at("tradingview_username"),
              "ann_tv");

    // 3. A deleted private row reaches its owner only, as the old record; anon asked for UPDATE only.
    f.publish({.table = "profiles", .type = "DELETE", .old_record = after});
    const auto gone = a->take([](const json::object& x) { return x.at("event") == "postgres_changes"; });
    EXPECT_EQ(gone.at("payload").at("data").at("type"), "DELETE");
    EXPECT_EQ(gone.at("payload").at("data").at("old_record").at("id"), "a0000000-0000-4000-8000-000000000001");
    // A DELETE carries only old_record; the record key is absent from data rather than null.
    EXPECT_FALSE(gone.at("payload").at("data").as_object().contains("record"));
    b->barrier();
    EXPECT_TRUE(b->drain("postgres_changes").empty());

    // 4. A new token for the anonymous listener makes it Bob; an invalid one ends the channel.
    EXPECT_EQ(
        anon->call("realtime:profiles", "access_token", json::object{{"access_token", f.user_token(bob)}}).at("status"),
        "ok");
    // A row owned by bob and copied from before, so its tradingview_username is still ann_tv.
    json::object bobs = before;
    bobs["user_id"] = bob;
    bobs["id"] = "b0000000-0000-4000-8000-000000000002";
    f.publish({.table = "profiles", .type = "UPDATE", .record = bobs, .old_record = bobs});
    // anon now receives bob's row with an owner-only column, so the new access_token replaced its
    // anonymous identity on the channel it had already joined.
    EXPECT_EQ(anon->take([](const json::object& x) { return x.at("event") == "postgres_changes"; })
                  .at("payload")
                  .at("data")
                  .at("record")
                  .at("tradingview_username"),
              "ann_tv");
    // An unusable token is refused and the server closes the channel with phx_close. The same
    // change published again then no longer reaches anon.
    EXPECT_EQ(anon->call("realtime:profiles", "access_token", json::object{{"access_token", "garbage"}}).at("status"),
              "error");
    EXPECT_EQ(anon->take([](const json::object& x) { return x.at("event") == "phx_close"; }).at("topic"),
              "realtime:profiles");
    f.publish({.table = "profiles", .type = "UPDATE", .record = bobs, .old_record = bobs});
    anon->barrier();
    EXPECT_TRUE(anon->drain("postgres_changes").empty());
}

TEST(Realtime, FiltersAndEventsDecideWhichSubscriptionsHearAChange) {
    RealtimeFixture f;
    auto a = f.connect();
    struct Case {
        std::string event;
        std::string filter;
        bool hears;
    };
    // One INSERT of an AAPL row (price 150.5, change -1.25, volume null) is matched against each
    // binding. UPDATE and DELETE bindings miss it. eq, neq and in compare the symbol text, and a
    // quoted "TS,LA" stays one item. 150.5 fails gt.150.5 but passes gte and lte. A null volume
    // matches no filter.
    const Case cases[] = {
        {"*", "", true},
        {"INSERT", "", true},
        {"UPDATE", "", false},
        {"DELETE", "", false},
        {"*", "symbol=eq.AAPL", true},
        {"*", "symbol=eq.MSFT", false},
        {"*", "symbol=neq.MSFT", true},
        {"*", "symbol=in.(MSFT,AAPL)", true},
        {"*", "symbol=in.(MSFT,\"TS,LA\")", false},
        {"*", "price=gt.100", true},
        {"*", "price=gt.150.5", false},
        {"*", "price=gte.150.5", true},
        {"*", "price=lt.99", false},
        {"*", "price=lte.150.5", true},
        {"*", "change=lt.0", true},
        {"*", "volume=eq.1", false},  // null matches nothing
        {"*", "updated_at=gt.2026-01-01T00:00:00Z", true},
        {"INSERT", "symbol=eq.AAPL", true},
        {"DELETE", "symbol=eq.AAPL", false},
    };
    std::map<std::string, bool> expected;
    // Each case gets its own topic on the one connection, so the set of topics that receive the
    // change shows which bindings matched.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string topic = "realtime:case-" + std::to_string(i);
        const auto r = a->join(topic, changes_config({binding("stock_prices", cases[i].event, cases[i].filter)}));
        ASSERT_EQ(r.at("status"), "ok") << cases[i].filter << " " << json::serialize(r);
        expected[topic] = cases[i].hears;
    }
    f.publish({.table = "stock_prices",
               .type = "INSERT",
               .record = {{"symbol", "AAPL"},
                          {"price", 150.5},
                          {"change", -1.25},
                          {"change_percent", -0.82},
                          {"volume", nullptr},
                          {"market_cap", nullptr},
                          {"updated_at", "2026-01-05T14:30:00.000Z"}}});
    // Changes of other tables reach none of them.
    f.publish({.table = "profiles", .type = "INSERT", .record = {{"id", "x"}}});
    // After the barrier both publishes have been delivered, so a topic with no message means its
    // binding did not match.
    a->barrier();
    std::map<std::string, bool> heard;
    for (const auto& [topic, hears] : expected) heard[topic] = false;
    for (const auto& m : a->drain("postgres_changes")) {
        const std::string topic(m.at("topic").as_string());
        // Each topic may hear the AAPL insert at most once. Every received record is checked to be
        // AAPL, so the profiles insert must reach none of them.
        EXPECT_FALSE(heard[topic]) << topic << " heard twice";
        heard[topic] = true;
        EXPECT_EQ(m.at("payload").at("data").at("record").at("symbol"), "AAPL");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(heard["realtime:case-" + std::to_string(i)], cases[i].hears)
            << cases[i].event << " " << cases[i].filter;
}

TEST(Realtime, ClientsReconnectAndRejoinAfterTheServerDropsThem) {
    RealtimeFixture f;
    auto a = f.connect();
    ASSERT_EQ(a->join("realtime:room").at("status"), "ok");
    std::size_t open = 0;
    // connections() counts open realtime sockets; only a is open here.
    f.backend.server().run_on_loop([&](BackendContext& ctx) { open = find_realtime(ctx)->connections(); });
    EXPECT_EQ(open, 1u);

    // 1. The server closes every connection: the client hears it.
    f.backend.server().run_on_loop(
        [&](BackendContext& ctx) { find_realtime(ctx)->close_all(net::close_code::going_away, "maintenance"); });
    ASSERT_TRUE(a->wait_closed());
    // Peer records the code from on_close, so the client sees the going_away that close_all sent.
    EXPECT_EQ(a->close_code(), net::close_code::going_away);

    // 2. A new connection joins again and hears broadcasts.
    auto again = f.connect();
    ASSERT_EQ(again->join("realtime:room").at("status"), "ok");
    // 1: only the new connection is counted, and the closed one left no member on room.
    EXPECT_EQ(f.server_broadcast("room", "hello", json::object{{"n", 1}}), 1u);
    EXPECT_EQ(again->take([](const json::object& m) { return m.at("event") == "broadcast"; }).at("payload").at("event"),
              "hello");

    // 3. The whole backend restarts (on a new port): connecting and joining work again.
    again.reset();
    // again is reset before the stop. start() then serves on a new port, which url() reads anew
    // through backend_port().
    f.backend.server().stop();
    f.backend.start();
    auto after = f.connect();
    ASSERT_EQ(after->join("realtime:room").at("status"), "ok");
    // 1: the restarted service has only this connection on room.
    EXPECT_EQ(f.server_broadcast("room", "hello", json::object{{"n", 2}}), 1u);
    EXPECT_EQ(after->take([](const json::object& m) { return m.at("event") == "broadcast"; })
                  .at("payload")
                  .at("payload")
                  .at("n"),
              2);
}

TEST(Realtime, OneBroadcastFansOutToAHundredSubscribers) {
    RealtimeFixture f;
    constexpr std::size_t subscribers = 100;
    std::vector<std::unique_ptr<Peer>> peers;
    for (std::size_t i = 0; i < subscribers; ++i) {
        peers.push_back(f.connect());
        ASSERT_EQ(peers.back()->join("realtime:prices:indexes").at("status"), "ok");
    }
    // The returned count must equal 100, and then each joined peer takes its own copy.
    EXPECT_EQ(f.server_broadcast("prices:indexes", "batch_update", json::object{{"prices", json::array{1, 2, 3}}}),
              subscribers);
    for (auto& p : peers) {
        const auto m = p->take([](const json::object& x) { return x.at("event") == "broadcast"; });
        EXPECT_EQ(m.at("payload").at("payload").at("prices").as_array().size(), 3u);
    }
}

TEST(Realtime, TheSocketNeedsAKeyAnUpgradeAndBoundedMessages) {
    RealtimeFixture f;
    zv::testing::HttpClient http(f.backend.server().port());
    // Without an apikey the request gets 401, with a key but no websocket upgrade 426, and with an
    // unsupported vsn 400.
    EXPECT_EQ(http.get("/realtime/v1/websocket?vsn=1.0.0").status, 401);
    EXPECT_EQ(
        http.request("GET", "/realtime/v1/websocket?vsn=1.0.0", {{"apikey", f.backend.server().anon_key()}}).status,
        426);
    EXPECT_EQ(
        http.request("GET", "/realtime/v1/websocket?vsn=3.0.0", {{"apikey", f.backend.server().anon_key()}}).status,
        400);

    // A wrong key is refused at the upgrade.
    Peer stranger(f.loop);
    bool closed = false;
    // The socket is connected directly instead of through Peer::connect, which would assert that
    // it opened; an unknown key must end in a close.
    stranger.ws().connect(f.url("not-our-key"), {.on_close = [&](std::uint16_t, std::string_view) { closed = true; }});
    EXPECT_TRUE(f.loop.run_until([&] { return closed; }, wait_limit));

    // A message over the limit ends the connection.
    auto a = f.connect();
    // 2u << 20 is 2,097,152 characters, over the server's message limit, so the server closes with
    // too_big instead of answering.
    a->send("realtime:room", "broadcast", broadcast_payload("big", json::string(2u << 20, 'x')));
    ASSERT_TRUE(a->wait_closed());
    EXPECT_EQ(a->close_code(), net::close_code::too_big);
}

// A subscription's filter and the same filter on a rest/v1 read reach the same rows: both read
// it with one grammar (quoted list items keep their commas and parentheses; null matches nothing).
TEST(Realtime, SubscriptionFiltersHearTheRowsARestReadWithTheSameFilterReturns) {
    RealtimeFixture f;
    auto a = f.connect();
    struct Case {
        std::string filter;
        std::set<std::string> symbols;
    };
    // The stored rows are AAPL at 190.5, MSFT at 410, BRK,B at 50.5, X(Y) at 10, a,b at 120 and
    // tsla with a null price. For example, price=gt.100 picks AAPL, MSFT and a,b. symbol=lt.M
    // picks only AAPL and BRK,B, since lowercase letters and X sort after M. tsla falls out of
    // every price filter.
    const Case cases[] = {
        {"symbol=eq.AAPL", {"AAPL"}},
        {"symbol=neq.AAPL", {"MSFT", "BRK,B", "X(Y)", "a,b", "tsla"}},
        {R"f(symbol=in.(AAPL,"BRK,B","X(Y)"))f", {"AAPL", "BRK,B", "X(Y)"}},
        {R"f(symbol=in.("a,b",MSFT))f", {"a,b", "MSFT"}},
        {"symbol=in.()", {}},
        {"symbol=lt.M", {"AAPL", "BRK,B"}},
        {"price=gt.100", {"AAPL", "MSFT", "a,b"}},
        {"price=lte.50.5", {"BRK,B", "X(Y)"}},
        {"price=in.(10,410)", {"X(Y)", "MSFT"}},
        {"price=neq.410", {"AAPL", "BRK,B", "X(Y)", "a,b"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto r = a->join("realtime:same-" + std::to_string(i),
                               changes_config({binding("stock_prices", "INSERT", cases[i].filter)}));
        ASSERT_EQ(r.at("status"), "ok") << cases[i].filter << " " << json::serialize(r);
    }

    // The rows, stored through rest/v1 by the server; each insert reaches the subscriptions.
    const auto stored = f.backend.call(
        "POST", "/rest/v1/stock_prices",
        R"f([{"symbol":"AAPL","price":190.5},{"symbol":"MSFT","price":410},{"symbol":"BRK,B","price":50.5},
            {"symbol":"X(Y)","price":10},{"symbol":"a,b","price":120},{"symbol":"tsla","price":null}])f",
        f.backend.server().service_key());
    ASSERT_EQ(stored.status, 201) << stored.body;
    a->barrier();
    std::map<std::string, std::set<std::string>> heard;
    for (const auto& m : a->drain("postgres_changes"))
        heard[std::string(m.at("topic").as_string())].insert(
            std::string(m.at("payload").at("data").at("record").at("symbol").as_string()));

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto eq = c.filter.find('=');
        // Only the value part is URL-encoded, so quotes, commas and parentheses reach the rest
        // reader as the same text the subscription read. The column and '=' are sent as they are.
        const auto read = f.backend.call("GET", "/rest/v1/stock_prices?select=symbol&" + c.filter.substr(0, eq + 1) +
                                                    net::url_encode(c.filter.substr(eq + 1)));
        ASSERT_EQ(read.status, 200) << c.filter << " " << read.body;
        const json::value rows = zv::testing::BackendFixture::json(read);
        std::set<std::string> selected;
        for (const auto& row : rows.as_array()) selected.insert(std::string(row.at("symbol").as_string()));
        EXPECT_EQ(selected, c.symbols) << "rest/v1: " << c.filter;
        // heard has no entry yet for a topic that received nothing, and its operator[] yields an
        // empty set, which matches an empty expected set such as the one for in.().
        EXPECT_EQ(heard["realtime:same-" + std::to_string(i)], c.symbols) << "realtime/v1: " << c.filter;
    }
}

// Browsers send the page's origin with an upgrade and let any page connect: only our own
// pages may, and clients that are not browsers (ours send no Origin).
TEST(Realtime, OnlyOurPagesAndClientsWithoutAnOriginMayConnect) {
    backend::BackendOptions options;
    // Only this origin is listed among the site URLs, and the cases compare its exact scheme, host
    // and port.
    options.site_urls = {"http://127.0.0.1:5173"};
    zv::testing::BackendFixture backend(options);
    backend.start();
    struct Case {
        std::string origin;
        int status;
    };
    const Case cases[] = {
        {"", 101},     {"http://127.0.0.1:5173", 101}, {"http://evil.example", 403}, {"http://127.0.0.1:5174", 403},
        {"null", 403},
    };
    for (const auto& c : cases) {
        zv::testing::HttpClient raw(backend.server().port());
        std::vector<std::pair<std::string, std::string>> headers = {{"Upgrade", "websocket"},
                                                                    {"Connection", "Upgrade"},
                                                                    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                                                    {"Sec-WebSocket-Version", "13"}};
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        const auto head =
            raw.open_stream("/realtime/v1/websocket?apikey=" + backend.server().anon_key() + "&vsn=1.0.0", headers);
        EXPECT_EQ(head.status, c.status) << "origin \"" << c.origin << "\"";
    }
}

// --- Protocol 2.0.0: array frames, binary broadcasts, presence ---

namespace {

// A raw 2.0.0 client: text frames are [join_ref, ref, topic, event, payload]; binary frames
// are kept as they came.
class PeerV2 {
public:
    explicit PeerV2(net::EventLoop& loop) : loop_(loop), ws_(loop) {}

    // Unlike Peer, the close code is not kept; only the fact of the close is.
    void connect(const std::string& url) {
        ws_.connect(url, {.on_open = [this] { open_ = true; },
                          .on_message = [this](std::string_view m) { texts_.push_back(json::parse(m).as_array()); },
                          .on_binary = [this](std::string_view m) { binaries_.emplace_back(m); },
                          .on_close = [this](std::uint16_t, std::string_view) { closed_ = true; }});
        ASSERT_TRUE(loop_.run_until([&] { return open_ || closed_; }, wait_limit));
        ASSERT_TRUE(open_);
    }

    // Frame order is join_ref, ref, topic, event, payload. join_ref is sent as given, including
    // the empty one used for heartbeats.
    std::string send(const std::string& join_ref, std::string_view topic, std::string_view event, json::value payload) {
        const std::string ref = std::to_string(++ref_);
        ws_.send(json::serialize(json::array{json::value(join_ref), json::value(ref), json::value(topic),
                                             json::value(event), std::move(payload)}));
        return ref;
    }

    /// Waits for the reply to `ref`: [join_ref, ref, topic, "phx_reply", {status, response}].
    json::array reply(const std::string& ref) {
        // In an array frame, slot 3 is the event and slot 1 the ref.
        return take([&](const json::array& m) { return m.at(3) == "phx_reply" && m.at(1) == ref.c_str(); });
    }

    json::array take_event(std::string_view event) {
        return take([&](const json::array& m) { return m.at(3).is_string() && m.at(3).get_string() == event; });
    }

    // Unlike Peer::take, the run_until result is not checked, so a close or timeout shows up only
    // as a missing message. The default frame has all five slots, so .at(4) on it does not throw.
    template <class Pred>
    json::array take(Pred pred) {
        std::optional<json::array> found;
        loop_.run_until(
            [&] {
                auto it = std::find_if(texts_.begin(), texts_.end(), pred);
                if (it == texts_.end()) return closed_;
                found = std::move(*it);
                texts_.erase(it);
                return true;
            },
            wait_limit);
        EXPECT_TRUE(found) << "message not received";
        return found.value_or(json::array{nullptr, nullptr, "", "", json::object{}});
    }

    // Waits for a binary frame, then removes and returns the oldest one. Gives empty text if the
    // socket closed with none queued.
    std::string take_binary() {
        EXPECT_TRUE(loop_.run_until([&] { return !binaries_.empty() || closed_; }, wait_limit));
        if (binaries_.empty()) return {};
        std::string b = std::move(binaries_.front());
        binaries_.erase(binaries_.begin());
        return b;
    }

    std::size_t binaries() const { return binaries_.size(); }
    net::WebSocketClient& ws() { return ws_; }

private:
    net::EventLoop& loop_;
    net::WebSocketClient ws_;
    std::vector<json::array> texts_;
    std::vector<std::string> binaries_;
    bool open_ = false, closed_ = false;
    int ref_ = 0;
};

// Same endpoint as url(), but with vsn=2.0.0 and always the anon key.
std::string v2_url(RealtimeFixture& f) {
    return "ws://127.0.0.1:" + std::to_string(f.backend_port()) +
           "/realtime/v1/websocket?apikey=" + f.backend.server().anon_key() + "&vsn=2.0.0";
}

// The client's binary broadcast push: kind 3, five lengths, encoding, texts, payload.
std::string broadcast_push(std::string_view join_ref, std::string_view ref, std::string_view topic,
                           std::string_view event, std::string_view payload, bool json_payload = true) {
    // Each length takes one byte. Join_ref "1", ref "7", topic "realtime:r" and event "ev" give 3,
    // 1, 1, 10, 2, 0, then 1 for a JSON payload, followed by "17realtime:rev" and the payload.
    std::string b;
    b.push_back(3);
    for (const auto* s : {&join_ref, &ref, &topic, &event}) b.push_back(static_cast<char>(s->size()));
    // The fifth length byte is always 0 here.
    b.push_back(0);
    b.push_back(json_payload ? 1 : 0);
    b.append(join_ref).append(ref).append(topic).append(event).append(payload);
    return b;
}

}  // namespace

TEST(RealtimeProtocol, FramesOfBothVersionsReadAndWriteAlike) {
    using realtime::Vsn;
    // The same frame in both encodings: 1.0.0 as an object with named fields, 2.0.0 as an array in
    // fixed order. Both decode to equal fields.
    const auto v1 = realtime::decode_text(
        Vsn::v1, R"({"join_ref":"1","ref":"2","topic":"realtime:a","event":"phx_join","payload":{"x":1}})");
    const auto v2 = realtime::decode_text(Vsn::v2, R"(["1","2","realtime:a","phx_join",{"x":1}])");
    ASSERT_TRUE(v1 && v2);
    for (const auto* f : {&*v1, &*v2}) {
        EXPECT_EQ(f->join_ref, "1");
        EXPECT_EQ(f->ref, "2");
        EXPECT_EQ(f->topic, "realtime:a");
        EXPECT_EQ(f->event, "phx_join");
        EXPECT_EQ(f->payload, json::parse(R"({"x":1})"));
    }
    // encode_text writes a decoded frame in the other version. The results are compared as parsed
    // JSON, so key order does not matter.
    EXPECT_EQ(json::parse(realtime::encode_text(Vsn::v2, *v1)), json::parse(R"(["1","2","realtime:a","phx_join",{"x":1}])"));
    EXPECT_EQ(json::parse(realtime::encode_text(Vsn::v1, *v2)),
              json::parse(R"({"join_ref":"1","ref":"2","topic":"realtime:a","event":"phx_join","payload":{"x":1}})"));

    // What each version refuses.
    const std::pair<Vsn, std::string_view> refused[] = {
        {Vsn::v1, R"(["1","2","t","e",{}])"}, {Vsn::v2, R"({"topic":"t","event":"e"})"},
        {Vsn::v2, R"(["1","2","t","e"])"},    {Vsn::v2, R"([null,null,"","e",{}])"},
        {Vsn::v2, "not json"},
    };
    for (const auto& [vsn, text] : refused) EXPECT_FALSE(realtime::decode_text(vsn, text)) << text;

    // Binary pushes: JSON and byte payloads; short or foreign frames are refused.
    const auto pushed = realtime::decode_binary(broadcast_push("1", "7", "realtime:r", "ev", R"({"a":[1,2]})"));
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->ref, "7");
    EXPECT_EQ(pushed->event, "broadcast");
    EXPECT_EQ(pushed->payload, json::parse(R"({"type":"broadcast","event":"ev","payload":{"a":[1,2]}})"));
    // An empty ref decodes to a null ref. With encoding 0 the payload stays as raw bytes in
    // binary_payload.
    const auto bytes = realtime::decode_binary(broadcast_push("1", "", "realtime:r", "ev", std::string("\0\xff", 2), false));
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(bytes->ref.is_null());
    EXPECT_EQ(bytes->binary_payload, std::string("\0\xff", 2));
    const std::string full = broadcast_push("1", "7", "realtime:r", "ev", "{}");
    // Refused: frames cut off after 5 or 12 bytes, a first byte of 4 instead of 3, and a payload
    // marked JSON that does not parse.
    for (const std::string& bad : {full.substr(0, 5), full.substr(0, 12), std::string("\x04") + full.substr(1),
                                   broadcast_push("1", "7", "realtime:r", "ev", "{nope")})
        EXPECT_FALSE(realtime::decode_binary(bad));

    // The server's broadcast frame: kind 4, lengths, encoding, texts, payload.
    const auto out = realtime::encode_user_broadcast("realtime:r", "ev", json::parse(R"({"p":1})"), std::nullopt);
    ASSERT_TRUE(out);
    // For topic "realtime:r" (10 bytes, 0x0a) and event "ev" (2 bytes), the server frame is kind
    // 4, the two lengths, a 0, then 1 for JSON, followed by topic, event and payload.
    EXPECT_EQ(*out, std::string("\x04\x0a\x02\x00\x01", 5) + "realtime:rev" + R"({"p":1})");
    // A 256-byte topic does not fit a one-byte length, so no frame is made.
    EXPECT_FALSE(realtime::encode_user_broadcast(std::string(256, 't'), "ev", json::object{}, std::nullopt));
}

TEST(Realtime, Version2ClientsJoinInArraysAndBroadcastInBinaryFrames) {
    RealtimeFixture f;
    PeerV2 a(f.loop), b(f.loop);
    a.connect(v2_url(f));
    b.connect(v2_url(f));
    auto old = f.connect();  // a 1.0.0 client on the same channel

    // The heartbeat goes with an empty join_ref. The join reply echoes join_ref j1 in slot 0.
    const auto beat = a.reply(a.send("", "phoenix", "heartbeat", json::object{}));
    EXPECT_EQ(beat.at(4).at("status"), "ok");
    const auto joined = a.reply(a.send("j1", "realtime:room", "phx_join",
                                       json::object{{"config", broadcast_config(false, true)}}));
    EXPECT_EQ(joined.at(0), "j1");
    EXPECT_EQ(joined.at(4).at("status"), "ok");
    EXPECT_EQ(b.reply(b.send("j9", "realtime:room", "phx_join", json::object{})).at(4).at("status"), "ok");
    EXPECT_EQ(old->join("realtime:room").at("status"), "ok");

    // A binary push with a JSON payload: acknowledged, framed for each receiver's version.
    a.ws().send_binary(broadcast_push("j1", "41", "realtime:room", "note", R"({"text":"hi"})"));
    // The push carried ref 41 and a joined with ack, so a gets a reply to it.
    EXPECT_EQ(a.reply("41").at(4).at("status"), "ok");
    // b receives the server's kind-4 frame: 0x0d is the 13 bytes of "realtime:room", 4 the length
    // of "note", and the last header byte 1 marks JSON. The 1.0.0 client gets the same broadcast
    // as a JSON message.
    EXPECT_EQ(b.take_binary(), std::string("\x04\x0d\x04\x00\x01", 5) + "realtime:roomnote" + R"({"text":"hi"})");
    const auto heard = old->take([](const json::object& m) { return m.at("event") == "broadcast"; });
    EXPECT_EQ(heard.at("payload"), json::parse(R"({"type":"broadcast","event":"note","payload":{"text":"hi"}})"));

    // A byte payload reaches 2.0.0 clients as it is; 1.0.0 has no frame for it.
    a.ws().send_binary(broadcast_push("j1", "42", "realtime:room", "raw", std::string("\x01\x02", 2), false));
    EXPECT_EQ(a.reply("42").at(4).at("status"), "ok");
    // Encoding 0 marks the raw bytes, which are passed on unchanged. The old client receives
    // nothing, as the empty drain after its barrier shows.
    EXPECT_EQ(b.take_binary(), std::string("\x04\x0d\x03\x00\x00", 5) + "realtime:roomraw" + std::string("\x01\x02", 2));
    old->barrier();
    EXPECT_TRUE(old->drain("broadcast").empty());

    // The server's own broadcasts, and pushes on a server-only channel refused.
    EXPECT_EQ(f.server_broadcast("room", "tick", json::object{{"n", 1}}), 3u);
    EXPECT_EQ(b.take_binary(), std::string("\x04\x0d\x04\x00\x01", 5) + "realtime:roomtick" + R"({"n":1})");
    ASSERT_EQ(a.reply(a.send("j2", "realtime:prices:stocks", "phx_join", json::object{})).at(4).at("status"), "ok");
    a.ws().send_binary(broadcast_push("j2", "43", "realtime:prices:stocks", "price_update", R"({"p":1})"));
    const auto refused = a.reply("43");
    // A push on a server-only channel is refused, and the reply carries the channel's join_ref j2.
    EXPECT_EQ(refused.at(4).at("status"), "error");
    EXPECT_EQ(refused.at(0), "j2");
}

TEST(Realtime, PresenceSyncsJoinsAndLeavesWithinTheChannelsLimits) {
    RealtimeFixture f;
    PeerV2 a(f.loop);
    a.connect(v2_url(f));
    auto watcher = f.connect();
    // key is the name under which this member's metas appear in presence_state and presence_diff.
    const json::object presence_config{{"presence", json::object{{"enabled", true}, {"key", "watcher"}}}};
    ASSERT_EQ(watcher->join("realtime:lobby", presence_config).at("status"), "ok");
    // A member joining with presence enabled first gets presence_state, which is empty while
    // nobody tracks.
    EXPECT_EQ(watcher->take([](const json::object& m) { return m.at("event") == "presence_state"; }).at("payload"),
              json::object{});

    // Track: answered ok, a diff with the join to everyone on the channel.
    ASSERT_EQ(a.reply(a.send("j1", "realtime:lobby", "phx_join",
                             json::object{{"config", {{"presence", {{"enabled", true}, {"key", "ann"}}}}}}))
                  .at(4)
                  .at("status"),
              "ok");
    EXPECT_EQ(a.take_event("presence_state").at(4), json::object{});
    // Sends a presence track with state as its payload on the j1 join and returns the reply's
    // {status, response}.
    const auto track = [&](json::value state) {
        return a.reply(a.send("j1", "realtime:lobby", "presence",
                              json::object{{"type", "presence"}, {"event", "track"}, {"payload", std::move(state)}}))
            .at(4);
    };
    EXPECT_EQ(track(json::object{{"status", "online"}}).at("status"), "ok");
    // The diff lists the tracked state under the member's key in joins, each meta with a phx_ref
    // string set by the server. leaves is empty for a first track.
    const auto diff = watcher->take([](const json::object& m) { return m.at("event") == "presence_diff"; });
    const auto& ann = diff.at("payload").at("joins").at("ann").at("metas").at(0);
    EXPECT_EQ(ann.at("status"), "online");
    EXPECT_TRUE(ann.at("phx_ref").is_string());
    EXPECT_EQ(diff.at("payload").at("leaves"), json::object{});
    // The tracking member also receives its own diff.
    EXPECT_EQ(a.take_event("presence_diff").at(4).at("joins").at("ann").at("metas").at(0).at("status"), "online");

    // Tracking again replaces the state: the old one leaves as the new one joins.
    EXPECT_EQ(track(json::object{{"status", "away"}}).at("status"), "ok");
    const auto again = watcher->take([](const json::object& m) { return m.at("event") == "presence_diff"; });
    EXPECT_EQ(again.at("payload").at("leaves").at("ann").at("metas").at(0).at("status"), "online");
    EXPECT_EQ(again.at("payload").at("joins").at("ann").at("metas").at(0).at("status"), "away");

    // A late joiner gets the state at once.
    auto late = f.connect();
    ASSERT_EQ(late->join("realtime:lobby", {{"presence", json::object{{"enabled", true}}}}).at("status"), "ok");
    const auto state = late->take([](const json::object& m) { return m.at("event") == "presence_state"; });
    EXPECT_EQ(state.at("payload").at("ann").at("metas").at(0).at("status"), "away");

    // Limits: an oversize state, a state that is no object, a server-only channel.
    EXPECT_EQ(track(json::object{{"blob", std::string(5000, 'x')}}).at("status"), "error");
    EXPECT_EQ(track(json::value("text")).at("status"), "error");
    // The watcher joins the server-only channel without any presence config, and a track there is
    // still refused.
    ASSERT_EQ(watcher->join("realtime:prices:stocks").at("status"), "ok");
    EXPECT_EQ(watcher->call("realtime:prices:stocks", "presence",
                            json::object{{"type", "presence"}, {"event", "track"}, {"payload", json::object{}}})
                  .at("status"),
              "error");

    // Untrack, and a closed connection, each leave.
    EXPECT_EQ(a.reply(a.send("j1", "realtime:lobby", "presence", json::object{{"type", "presence"}, {"event", "untrack"}}))
                  .at(4)
                  .at("status"),
              "ok");
    const auto left = watcher->take([](const json::object& m) { return m.at("event") == "presence_diff"; });
    EXPECT_EQ(left.at("payload").at("leaves").at("ann").at("metas").at(0).at("status"), "away");
    // The watcher tracks {w: 1} under its key so that its close can later be seen as a leave
    // carrying that state.
    EXPECT_EQ(watcher->call("realtime:lobby", "presence",
                            json::object{{"type", "presence"}, {"event", "track"}, {"payload", {{"w", 1}}}})
                  .at("status"),
              "ok");
    // Diffs already queued for late are cleared so that the next take finds the leave caused by
    // the close.
    late->barrier();
    late->drain("presence_diff");
    // The socket closes without an untrack, and late must still receive a leave with the watcher's
    // last tracked state.
    watcher->ws().close();
    const auto gone = late->take([](const json::object& m) { return m.at("event") == "presence_diff"; });
    EXPECT_EQ(gone.at("payload").at("leaves").at("watcher").at("metas").at(0).at("w"), 1);
}
