/*
 * Runs the realtime client against a real backend on loopback, with the clients on an event loop
 * the test drives and their timers on a virtual clock the test advances by hand. The Fixture picks
 * one free port up front and keeps it in its options, so after the server is destroyed, start()
 * brings a new backend up at the same address and the client's reconnection can be observed.
 * Statuses records every status report of a channel in order. The other helpers run on the
 * backend's own loop to sign user tokens, send server broadcasts and publish table changes as if
 * rows had changed. The tests cover the socket address, broadcasts between clients, table-change
 * bindings and the token that filters them, refused joins and removal, reconnecting after a
 * restart, and timeouts against a server that never answers.
 */
#include "app/realtime_client.hpp"

#include "backend/backend.hpp"
#include "backend/jwt.hpp"
#include "backend/realtime.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"
#include "support/temp_dir.hpp"

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::app;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Real time allowed for each run_until. The clients' timers never depend on it because they run on
// the virtual clock; it only bounds how long network traffic may take.
constexpr auto wait_limit = 10s;

/// A port nobody listens on right now, so a restarted backend can take the same address.
std::uint16_t free_port() {
    // Binding with a zeroed port lets the kernel choose an unused loopback port, and getsockname
    // reads it back in network byte order, hence the ntohs. The socket is closed before returning
    // so the backend can bind that port itself.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// Status reports of one channel, in order.
struct Statuses {
    // Each report as status and error text, appended in arrival order; tests index it from the
    // front or read back().
    std::vector<std::pair<ChannelStatus, std::string>> seen;
    RealtimeChannel::StatusHandler handler() {
        // The handler keeps a pointer to this object, so a Statuses must stay where it is once
        // handler() has been taken.
        return [this](ChannelStatus s, const std::string& e) { seen.emplace_back(s, e); };
    }
    std::size_t count(ChannelStatus s) const {
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(), [&](const auto& x) { return x.first == s; }));
    }
};

// The real backend on loopback (on a port that survives a restart) and clients on a loop
// driven by the test; the clients' timers run on a virtual clock the test advances.
struct Fixture {
    zv::testing::TempDir dir;
    // Members are built in declaration order, so dir exists before its path is used here. The port
    // is chosen once and stays in options, so every later start() binds the same address.
    backend::BackendOptions options{.port = free_port(), .data_dir = dir.path() / "backend"};
    std::unique_ptr<backend::Backend> server;
    net::EventLoop loop;
    base::VirtualClock clock;

    // An ASSERT inside start() can only return from start(), so a failed start marks the test
    // failed but the Fixture is still constructed.
    Fixture() { start(); }

    void start() {
        // Assigning replaces any earlier backend before start() is called on the new one; the
        // restart test resets server first, so the old one is gone before its successor starts.
        server = std::make_unique<backend::Backend>(options);
        auto r = server->start();
        ASSERT_TRUE(r) << r.error().message;
    }

    // Built from whichever server is live, so a config taken after a restart carries that server's
    // URL and key.
    BackendConfig config() const { return {.base_url = server->base_url(), .anon_key = server->anon_key()}; }

    bool wait(const std::function<bool()>& done) { return loop.run_until(done, wait_limit); }

    // The token is signed with the backend's signing key for the given subject, role
    // authenticated, and expires one hour after the backend's own clock reading. The test reads it
    // as soon as run_on_loop returns.
    std::string user_token(const std::string& user_id) {
        std::string token;
        server->run_on_loop([&](backend::BackendContext& ctx) {
            token = backend::jwt_sign({{"sub", user_id}, {"role", "authenticated"}, {"exp", ctx.now_seconds() + 3600}},
                                      ctx.keys.signing_key);
        });
        return token;
    }

    // Returns the number the backend's realtime reports for the broadcast; the tests expect 1 when
    // one client channel listens on that topic.
    std::size_t server_broadcast(std::string_view channel, std::string_view event, json::value payload) {
        std::size_t n = 0;
        server->run_on_loop(
            [&](backend::BackendContext& ctx) { n = backend::find_realtime(ctx)->broadcast(channel, event, payload); });
        return n;
    }

    // Feeds the change to the backend as if a table row had changed; whether a client hears it
    // depends on its bindings and its token.
    void publish(backend::TableChange change) {
        server->run_on_loop([&](backend::BackendContext& ctx) { ctx.publish(change); });
    }
};

// The id reuses the last 12 characters of the 36-character user id, so Ann's gives
// "a0000000-0000-4000-8000-111111111111". tradingview_username is included so a test can see a
// private column reach an authorized listener.
json::object profile(const std::string& user_id, bool is_public, std::string_view display_name) {
    return {{"id", "a0000000-0000-4000-8000-" + user_id.substr(24)},
            {"user_id", user_id},
            {"display_name", display_name},
            {"avatar_url", nullptr},
            {"is_public", is_public},
            {"created_at", "2026-01-05T14:00:00.000Z"},
            {"updated_at", "2026-01-05T14:00:00.000Z"},
            {"last_login", nullptr},
            {"tradingview_username", "secret_tv"}};
}

}  // namespace

// The scheme follows the backend's (http to ws, https to wss), a trailing slash is dropped, and
// the key is percent-encoded, so "x+y/z=" becomes "x%2By%2Fz%3D".
TEST(RealtimeClient, SocketAddressFollowsTheBackendAddress) {
    const std::pair<BackendConfig, std::string> cases[] = {
        {{.base_url = "http://127.0.0.1:5000", .anon_key = "k"},
         "ws://127.0.0.1:5000/realtime/v1/websocket?apikey=k&vsn=1.0.0"},
        {{.base_url = "http://127.0.0.1:5000/", .anon_key = "a.b-c"},
         "ws://127.0.0.1:5000/realtime/v1/websocket?apikey=a.b-c&vsn=1.0.0"},
        {{.base_url = "https://abc.supabase.co", .anon_key = "x+y/z="},
         "wss://abc.supabase.co/realtime/v1/websocket?apikey=x%2By%2Fz%3D&vsn=1.0.0"},
    };
    for (const auto& [config, url] : cases) EXPECT_EQ(RealtimeClient::socket_url(config), url);
    for (auto s :
         {ChannelStatus::subscribed, ChannelStatus::channel_error, ChannelStatus::timed_out, ChannelStatus::closed})
        EXPECT_FALSE(channel_status_name(s).empty());
    EXPECT_EQ(channel_status_name(ChannelStatus::subscribed), "SUBSCRIBED");
    EXPECT_EQ(channel_status_name(ChannelStatus::channel_error), "CHANNEL_ERROR");
    EXPECT_EQ(channel_status_name(ChannelStatus::timed_out), "TIMED_OUT");
    EXPECT_EQ(channel_status_name(ChannelStatus::closed), "CLOSED");
}

TEST(RealtimeClient, BroadcastsMakeTheRoundTripBetweenClients) {
    Fixture f;
    // Both clients share one loop and one clock, so a single run_until drives both.
    RealtimeClient alice(f.loop, f.clock, f.config()), bob(f.loop, f.clock, f.config());
    Statuses sa, sb;
    std::vector<BroadcastMessage> heard_by_alice, heard_by_bob, all_by_bob;
    auto a = alice.channel("room");
    a->on_broadcast("message", [&](const BroadcastMessage& m) { heard_by_alice.push_back(m); }).subscribe(sa.handler());
    // With broadcast_self Bob hears his own sends; Alice, with the default options, does not.
    auto b = bob.channel("room", {.broadcast_self = true});
    b->on_broadcast("message", [&](const BroadcastMessage& m) { heard_by_bob.push_back(m); })
        .on_broadcast("*", [&](const BroadcastMessage& m) { all_by_bob.push_back(m); })
        .subscribe(sb.handler());
    ASSERT_TRUE(f.wait([&] { return a->joined() && b->joined(); }));
    EXPECT_EQ(sa.seen.at(0).first, ChannelStatus::subscribed);
    EXPECT_EQ(b->topic(), "realtime:room");
    EXPECT_TRUE(alice.is_connected());

    // Alice sends; Bob hears it (under both handlers); Alice does not hear herself.
    EXPECT_TRUE(a->send_broadcast("message", json::object{{"text", "hello"}}));
    // A "*" handler receives every event in addition to the handler named for it, so one send
    // counts once in each of Bob's lists.
    ASSERT_TRUE(f.wait([&] { return heard_by_bob.size() == 1 && all_by_bob.size() == 1; }));
    EXPECT_EQ(heard_by_bob[0].event, "message");
    EXPECT_EQ(heard_by_bob[0].payload.at("text"), "hello");

    // Bob sends another event: he hears himself (self), Alice's "message" handler does not fire.
    EXPECT_TRUE(b->send_broadcast("typing", json::object{{"who", "bob"}}));
    ASSERT_TRUE(f.wait([&] { return all_by_bob.size() == 2; }));
    EXPECT_EQ(all_by_bob[1].event, "typing");
    // "typing" matched only Bob's "*" handler, so his "message" list is unchanged.
    EXPECT_EQ(heard_by_bob.size(), 1u);
    EXPECT_TRUE(b->send_broadcast("message", json::object{{"text", "back"}}));
    ASSERT_TRUE(f.wait([&] { return heard_by_alice.size() == 1 && heard_by_bob.size() == 2; }));
    EXPECT_EQ(heard_by_alice[0].payload.at("text"), "back");

    // The server's price broadcasts reach a listener.
    std::vector<BroadcastMessage> prices;
    auto p = alice.channel("prices:stocks");
    p->on_broadcast("price_update", [&](const BroadcastMessage& m) { prices.push_back(m); }).subscribe();
    ASSERT_TRUE(f.wait([&] { return p->joined(); }));
    // Only Alice's prices:stocks channel listens on that topic, so the backend reports one
    // recipient.
    EXPECT_EQ(f.server_broadcast("prices:stocks", "price_update", json::object{{"symbol", "TSLA"}, {"price", 250.25}}),
              1u);
    ASSERT_TRUE(f.wait([&] { return prices.size() == 1; }));
    EXPECT_EQ(prices[0].payload.at("symbol"), "TSLA");

    // Leaving: CLOSED, and nothing more arrives.
    a->unsubscribe();
    // Checked with no wait: unsubscribing reports CLOSED before it returns.
    EXPECT_EQ(sa.seen.back().first, ChannelStatus::closed);
    // After leaving, send_broadcast returns false instead of sending.
    EXPECT_FALSE(a->send_broadcast("message", json::object{}));
}

TEST(RealtimeClient, TableChangesReachTheHandlerOfTheirBinding) {
    Fixture f;
    const std::string ann = "11111111-1111-4111-8111-111111111111";
    std::optional<std::string> token = f.user_token(ann);
    // The token provider captures token by reference, so the client reads whatever value it holds
    // when it asks.
    RealtimeClient client(f.loop, f.clock, f.config(), [&] { return token; });
    std::vector<PostgresChange> mine, prices;
    auto ch = client.channel("changes");
    // The filter keeps only rows whose user_id equals Ann's, and "*" accepts every event type.
    ch->on_postgres_changes("*", "profiles", "user_id=eq." + ann, [&](const PostgresChange& c) { mine.push_back(c); })
        .on_postgres_changes("INSERT", "stock_prices", "", [&](const PostgresChange& c) { prices.push_back(c); })
        .subscribe();
    ASSERT_TRUE(f.wait([&] { return ch->joined(); }));

    f.publish({.table = "profiles",
               .type = "UPDATE",
               .record = profile(ann, false, "Ann B."),
               .old_record = profile(ann, false, "Ann")});
    f.publish({.table = "stock_prices", .type = "INSERT", .record = {{"symbol", "AAPL"}, {"price", 190.5}}});
    ASSERT_TRUE(f.wait([&] { return mine.size() == 1 && prices.size() == 1; }));
    EXPECT_EQ(mine[0].event_type, "UPDATE");
    EXPECT_EQ(mine[0].schema, "public");
    EXPECT_EQ(mine[0].table, "profiles");
    EXPECT_EQ(mine[0].new_record.at("display_name"), "Ann B.");
    EXPECT_EQ(mine[0].new_record.at("tradingview_username"), "secret_tv");
    EXPECT_EQ(mine[0].old_record.at("display_name"), "Ann");
    EXPECT_FALSE(mine[0].commit_timestamp.empty());
    EXPECT_EQ(prices[0].event_type, "INSERT");
    EXPECT_EQ(prices[0].new_record.at("symbol"), "AAPL");
    // An INSERT carries only the new record.
    EXPECT_TRUE(prices[0].old_record.empty());

    // Deleting the row: the old record only.
    f.publish({.table = "profiles", .type = "DELETE", .old_record = profile(ann, false, "Ann B.")});
    ASSERT_TRUE(f.wait([&] { return mine.size() == 2; }));
    EXPECT_EQ(mine[1].event_type, "DELETE");
    EXPECT_TRUE(mine[1].new_record.empty());
    EXPECT_EQ(mine[1].old_record.at("user_id"), ann.c_str());
}

TEST(RealtimeClient, ANewTokenChangesWhichRowsAJoinedChannelHears) {
    Fixture f;
    const std::string ann = "11111111-1111-4111-8111-111111111111";
    RealtimeClient client(f.loop, f.clock, f.config());
    std::vector<PostgresChange> seen;
    std::vector<BroadcastMessage> echoes;
    auto ch = client.channel("mine", {.broadcast_self = true});
    // No token provider is given, so the channel starts out with the public key and no row filter.
    ch->on_postgres_changes("UPDATE", "profiles", "", [&](const PostgresChange& c) { seen.push_back(c); })
        .on_broadcast("sync", [&](const BroadcastMessage& m) { echoes.push_back(m); })
        .subscribe();
    ASSERT_TRUE(f.wait([&] { return ch->joined(); }));
    // Our own broadcast coming back proves the server has handled everything sent before it.
    const auto sync = [&] {
        const std::size_t before = echoes.size();
        ASSERT_TRUE(ch->send_broadcast("sync", json::object{}));
        ASSERT_TRUE(f.wait([&] { return echoes.size() > before; }));
    };

    // As the public key: Ann's private profile is not heard.
    f.publish({.table = "profiles",
               .type = "UPDATE",
               .record = profile(ann, false, "Ann"),
               .old_record = profile(ann, false, "Ann")});
    sync();
    EXPECT_TRUE(seen.empty());

    // Signed in as Ann: it is.
    client.set_auth(f.user_token(ann));
    sync();
    f.publish({.table = "profiles",
               .type = "UPDATE",
               .record = profile(ann, false, "Ann 2"),
               .old_record = profile(ann, false, "Ann")});
    ASSERT_TRUE(f.wait([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0].new_record.at("display_name"), "Ann 2");
}

TEST(RealtimeClient, StatusReportsRefusedJoinsClosingAndRemoval) {
    Fixture f;
    RealtimeClient client(f.loop, f.clock, f.config());
    Statuses bad_status, good_status;
    auto bad = client.channel("bad");
    // A binding on a table the backend does not have makes the server refuse the join; the status
    // carries the server's text.
    bad->on_postgres_changes("*", "no_such_table", "", [](const PostgresChange&) {}).subscribe(bad_status.handler());
    auto good = client.channel("good");
    good->subscribe(good_status.handler());
    ASSERT_TRUE(f.wait([&] { return !bad_status.seen.empty() && good->joined(); }));
    EXPECT_EQ(bad_status.seen[0].first, ChannelStatus::channel_error);
    EXPECT_NE(bad_status.seen[0].second.find("no such table"), std::string::npos) << bad_status.seen[0].second;
    EXPECT_FALSE(bad->joined());

    // A server channel refuses a client's broadcast; the channel stays joined.
    auto prices = client.channel("prices:forex");
    prices->subscribe();
    ASSERT_TRUE(f.wait([&] { return prices->joined(); }));
    // Returns true because the message was sent; the refusal comes from the server and leaves the
    // channel joined.
    EXPECT_TRUE(prices->send_broadcast("b", json::object{}));
    good->unsubscribe();
    EXPECT_EQ(good_status.seen.back().first, ChannelStatus::closed);

    // Removing every channel closes the connection.
    EXPECT_EQ(client.channels().size(), 3u);
    client.remove_channel(bad);
    EXPECT_EQ(client.channels().size(), 2u);
    EXPECT_TRUE(client.is_connected());
    // Removing the last channels closes the client's side at once; the server's count is polled
    // through its loop until it drops to zero.
    client.remove_all_channels();
    EXPECT_TRUE(client.channels().empty());
    EXPECT_FALSE(client.is_connected());
    std::size_t open = 1;
    ASSERT_TRUE(f.wait([&] {
        f.server->run_on_loop([&](backend::BackendContext& ctx) { open = backend::find_realtime(ctx)->connections(); });
        return open == 0;
    }));

    // A channel dropped by its owner leaves by itself.
    auto temporary = client.channel("temporary");
    temporary->subscribe();
    ASSERT_TRUE(f.wait([&] { return temporary->joined(); }));
    // Dropping the only reference makes the channel leave, and since it was the client's last
    // channel the connection closes with it.
    temporary.reset();
    EXPECT_FALSE(client.is_connected());
}

TEST(RealtimeClient, ReconnectsAndRejoinsAfterTheBackendRestarts) {
    Fixture f;
    RealtimeClient client(f.loop, f.clock, f.config());
    Statuses status;
    std::vector<BroadcastMessage> heard;
    auto ch = client.channel("prices:indexes");
    ch->on_broadcast("b", [&](const BroadcastMessage& m) { heard.push_back(m); }).subscribe(status.handler());
    ASSERT_TRUE(f.wait([&] { return ch->joined(); }));

    // 1. The backend goes away: the channel reports the error and waits to reconnect.
    f.server.reset();
    ASSERT_TRUE(f.wait([&] { return status.count(ChannelStatus::channel_error) == 1; }));
    EXPECT_FALSE(ch->joined());
    EXPECT_FALSE(client.is_connected());

    // 2. While it is away, attempts fail and are spaced out (1 s, then 2 s).
    f.clock.advance(1s);
    ASSERT_TRUE(f.wait([&] { return f.clock.pending() == 1 && !client.is_connected(); }));

    // 3. It comes back on the same address; the next attempt reconnects and rejoins.
    f.start();
    // The second retry fires against the restarted backend on the same port and rejoins the
    // channel.
    f.clock.advance(2s);
    ASSERT_TRUE(f.wait([&] { return ch->joined(); }));
    // Two SUBSCRIBED reports: the first join and the rejoin after the restart.
    EXPECT_EQ(status.count(ChannelStatus::subscribed), 2u);
    EXPECT_EQ(f.server_broadcast("prices:indexes", "b", json::object{{"d", json::array{}}, {"t", 1}}), 1u);
    ASSERT_TRUE(f.wait([&] { return heard.size() == 1; }));
}

TEST(RealtimeClient, UnansweredJoinsTimeOutAndSilentConnectionsAreReplaced) {
    // A server that accepts the socket and never answers.
    net::EventLoop loop;
    base::VirtualClock clock;
    std::vector<std::shared_ptr<net::WebSocket>> sockets;
    std::size_t messages = 0;
    // Accepts every WebSocket, counts incoming messages and never replies; keeping the sockets
    // keeps the connections open.
    net::HttpServer silent(loop, {.port = 0}, [&](const net::HttpRequest&, net::Exchange ex) {
        sockets.push_back(ex.accept_websocket({.on_message = [&](std::string_view) { ++messages; }}));
    });
    // Port 0 in the options lets the server take any free port, which start() returns.
    auto port = silent.start();
    ASSERT_TRUE(port);

    RealtimeClient client(loop, clock, {.base_url = "http://127.0.0.1:" + std::to_string(*port), .anon_key = "k"});
    Statuses status;
    auto ch = client.channel("room");
    ch->subscribe(status.handler());
    ASSERT_TRUE(loop.run_until([&] { return messages == 1; }, wait_limit));  // the join

    // 1. No answer within 10 s: TIMED_OUT.
    clock.advance(10s);
    ASSERT_EQ(status.seen.size(), 1u);
    EXPECT_EQ(status.seen[0].first, ChannelStatus::timed_out);

    // 2. Heartbeats every 25 s; one left unanswered ends the connection and a new one is made.
    clock.advance(15s);
    ASSERT_TRUE(loop.run_until([&] { return messages == 2; }, wait_limit));  // the heartbeat
    // Another 25 seconds with that heartbeat unanswered closes the connection.
    clock.advance(25s);
    EXPECT_FALSE(client.is_connected());
    // One second later the client reconnects on a new socket and sends the join again, the third
    // message.
    clock.advance(1s);
    ASSERT_TRUE(loop.run_until([&] { return sockets.size() == 2 && messages == 3; }, wait_limit));  // the join again
    silent.stop();
}
