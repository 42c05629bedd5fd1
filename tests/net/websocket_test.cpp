#include "net/websocket.hpp"

#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tls_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace zv;
using namespace zv::net;
using namespace std::chrono_literals;

namespace {

/// Only reached when something is broken; no test depends on how fast anything is.
constexpr base::Millis wait_limit = 20s;

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// What one end of a connection reported through its handlers.
struct Seen {
    int opened = 0;
    std::vector<std::string> messages;
    std::vector<std::pair<std::uint16_t, std::string>> closes;
};

WebSocketHandlers record(Seen& seen) {
    return {
        .on_open = [&seen] { ++seen.opened; },
        .on_message = [&seen](std::string_view m) { seen.messages.emplace_back(m); },
        .on_close = [&seen](std::uint16_t code, std::string_view reason) { seen.closes.emplace_back(code, reason); }};
}

/// A peer on a plain socket that does only what a test tells it: listen without ever
/// answering, or open a WebSocket and then never read.
class RawSocket {
public:
    /// Listens on a free loopback port and never accepts.
    static RawSocket listening() {
        RawSocket s;
        sockaddr_in addr = loopback(0);
        if (::bind(s.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd_, 4) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(s.fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        s.port_ = ntohs(addr.sin_port);
        return s;
    }
    /// Connects with a small receive buffer and asks for a WebSocket upgrade of `target`.
    /// The kernel finishes the TCP handshake without the server's loop running.
    static RawSocket upgrade(std::uint16_t port, std::string_view target) {
        RawSocket s;
        const int small = 4096;
        ::setsockopt(s.fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr = loopback(port);
        if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
        const std::string request = fmt::format(
            "GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
            target, port);
        if (::send(s.fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("send failed");
        return s;
    }
    RawSocket(RawSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    RawSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

/// Our server and our clients on one loop, run on the test thread. "/echo" answers every
/// message with itself, "/sink" only records, "/plain" is no WebSocket at all.
class WebSocketTest : public ::testing::Test {
protected:
    /// The server end of one accepted connection.
    struct ServerPeer {
        HttpRequest request;
        Seen seen;
        std::shared_ptr<WebSocket> ws;
    };

    void SetUp() override { serve({}); }

    void serve(WebSocketOptions options) {
        options_ = options;
        // The server is a member of this fixture, so `this` outlives every request it handles.
        server_ = std::make_unique<HttpServer>(loop_, HttpServerOptions{},
                                               [this](const HttpRequest& r, Exchange ex) { handle(r, std::move(ex)); });
        port_ = *server_->start();
    }

    void handle(const HttpRequest& r, Exchange ex) {
        if (r.path == "/plain") return ex.respond(HttpResponse::text(200, "not a websocket"));
        auto& peer = *peers_.emplace_back(std::make_unique<ServerPeer>());
        peer.request = r;
        auto handlers = record(peer.seen);
        if (r.path == "/echo") {
            // The peer lives in peers_ until the fixture ends, after the last handler ran.
            handlers.on_message = [&peer](std::string_view m) {
                peer.seen.messages.emplace_back(m);
                peer.ws->send(std::string(m));
            };
        }
        peer.ws = ex.accept_websocket(std::move(handlers), options_);
        if (!peer.ws) ++refused_;
    }

    [[nodiscard]] std::string url(std::string_view target) const {
        return fmt::format("ws://127.0.0.1:{}{}", port_, target);
    }

    bool wait(const std::function<bool()>& done) { return loop_.run_until(done, wait_limit); }

    EventLoop loop_;
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
    WebSocketOptions options_;
    std::vector<std::unique_ptr<ServerPeer>> peers_;
    int refused_ = 0;
};

TEST_F(WebSocketTest, EchoesMessagesAndPassesTheQueryThrough) {
    WebSocketClient client(loop_, {.headers = {{"X-Client", "test"}}});
    Seen seen;
    client.connect(url("/echo?apikey=k1&vsn=1.0.0"), record(seen));
    EXPECT_EQ(client.state(), WebSocketState::connecting);
    EXPECT_TRUE(client.send("sent while connecting"));  // goes out once open
    ASSERT_TRUE(wait([&] { return seen.opened == 1; }));
    EXPECT_TRUE(client.is_open());

    const std::vector<std::string> sent{R"({"event":"phx_join","topic":"realtime:prices"})", "ünïcødé <&>",
                                        pattern(64 * 1024), ""};
    for (const auto& m : sent) EXPECT_TRUE(client.send(m));
    ASSERT_TRUE(wait([&] { return seen.messages.size() == sent.size() + 1; }));
    EXPECT_EQ(seen.messages.front(), "sent while connecting");
    EXPECT_EQ(std::vector<std::string>(seen.messages.begin() + 1, seen.messages.end()), sent);

    ASSERT_EQ(peers_.size(), 1u);
    EXPECT_EQ(peers_[0]->request.query_param("apikey"), "k1");
    EXPECT_EQ(peers_[0]->request.query_param("vsn"), "1.0.0");
    EXPECT_EQ(peers_[0]->request.header("x-client"), "test");
    EXPECT_EQ(peers_[0]->request.header("user-agent"), "Zorvane");
    EXPECT_TRUE(seen.closes.empty());
    EXPECT_EQ(server_->connections(), 1u);
}

TEST_F(WebSocketTest, BroadcastReachesEveryClientInOrder) {
    constexpr std::size_t client_count = 20;
    constexpr int message_count = 5;
    std::vector<std::unique_ptr<WebSocketClient>> clients;
    std::vector<Seen> seen(client_count);
    for (std::size_t i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<WebSocketClient>(loop_));
        clients.back()->connect(url("/sink"), record(seen[i]));
    }
    ASSERT_TRUE(wait([&] {
        return peers_.size() == client_count &&
               std::all_of(peers_.begin(), peers_.end(), [](const auto& p) { return p->seen.opened == 1; });
    }));
    for (int m = 0; m < message_count; ++m)
        for (auto& peer : peers_) EXPECT_TRUE(peer->ws->send(fmt::format("tick {}", m)));
    ASSERT_TRUE(wait([&] {
        return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.messages.size() == message_count; });
    }));
    for (const auto& s : seen)
        EXPECT_EQ(s.messages, (std::vector<std::string>{"tick 0", "tick 1", "tick 2", "tick 3", "tick 4"}));
}

TEST_F(WebSocketTest, TheOtherSideSeesAClose) {
    struct Case {
        std::string name;
        bool server_closes;
        std::uint16_t code;
        std::string reason;
        std::uint16_t seen_code;
        std::string seen_reason;
    };
    const std::vector<Case> cases{
        {"server closes", true, close_code::normal, "bye", close_code::normal, "bye"},
        {"client closes", false, 4001, "done", 4001, "done"},
        {"server kicks with an application code", true, 4000, "kicked", 4000, "kicked"},
        {"a reserved code is not put on the wire", true, close_code::abnormal, "x", close_code::normal, "x"},
        {"a long reason is cut to what a frame holds", false, close_code::normal, std::string(200, 'r'),
         close_code::normal, std::string(123, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketClient client(loop_);
        Seen seen;
        client.connect(url("/sink"), record(seen));
        const std::size_t index = peers_.size();
        ASSERT_TRUE(
            wait([&] { return seen.opened == 1 && peers_.size() == index + 1 && peers_[index]->seen.opened == 1; }));
        auto& peer = *peers_[index];

        if (c.server_closes)
            peer.ws->close(c.code, c.reason);
        else
            client.close(c.code, c.reason);
        Seen& closer = c.server_closes ? peer.seen : seen;
        Seen& other = c.server_closes ? seen : peer.seen;
        ASSERT_TRUE(wait([&] { return other.closes.size() == 1; }));
        EXPECT_EQ(other.closes[0], std::make_pair(c.seen_code, c.seen_reason));
        ASSERT_TRUE(wait(
            [&] { return client.state() == WebSocketState::closed && peer.ws->state() == WebSocketState::closed; }));
        EXPECT_TRUE(closer.closes.empty());  // who closes is not told about it
        EXPECT_FALSE(client.send("after the close"));
        EXPECT_FALSE(peer.ws->send("after the close"));
    }
    ASSERT_TRUE(wait([&] { return server_->connections() == 0; }));
}

TEST_F(WebSocketTest, AnOversizeMessageClosesWithTooBig) {
    struct Case {
        std::string name;
        std::size_t server_limit, client_limit;
        bool client_sends;
    };
    const std::vector<Case> cases{
        {"client to server", 1024, 1u << 20, true},
        {"server to client", 1u << 20, 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve({.message_limit = c.server_limit});
        peers_.clear();
        WebSocketClient client(loop_, {.connection = {.message_limit = c.client_limit}});
        Seen seen;
        client.connect(url("/sink"), record(seen));
        ASSERT_TRUE(wait([&] { return seen.opened == 1 && peers_.size() == 1 && peers_[0]->seen.opened == 1; }));
        auto& peer = *peers_[0];

        // Exactly at the limit still passes; one byte more ends the connection.
        if (c.client_sends) {
            client.send(pattern(1024));
            client.send(pattern(1025));
        } else {
            peer.ws->send(pattern(1024));
            peer.ws->send(pattern(1025));
        }
        Seen& receiver = c.client_sends ? peer.seen : seen;
        Seen& sender = c.client_sends ? seen : peer.seen;
        ASSERT_TRUE(wait([&] { return receiver.closes.size() == 1 && sender.closes.size() == 1; }));
        EXPECT_EQ(receiver.messages, std::vector<std::string>{pattern(1024)});
        EXPECT_EQ(receiver.closes[0].first, close_code::too_big);
        EXPECT_EQ(sender.closes[0].first, close_code::too_big) << sender.closes[0].second;
    }
}

TEST_F(WebSocketTest, AReaderThatNeverReadsCostsBoundedMemory) {
    const WriteQueueLimits limits{.max_items = 8, .max_bytes = 256 * 1024};
    serve({.queue = limits});
    auto raw = RawSocket::upgrade(port_, "/sink");
    ASSERT_TRUE(wait([&] { return peers_.size() == 1 && peers_[0]->seen.opened == 1; }));
    auto& ws = *peers_[0]->ws;

    const auto bounded = [&] {
        const auto q = ws.queue();
        return q.messages <= limits.max_items && q.bytes <= limits.max_bytes;
    };
    // Feed the connection, letting the loop write between messages, until the socket
    // buffers are full and the queue has to drop.
    const std::string chunk = pattern(32 * 1024);
    std::size_t fed = 0;
    while (ws.queue().dropped == 0) {
        ASSERT_LT(fed, 512u << 20) << "the writes never stalled";
        ASSERT_TRUE(ws.send(chunk));
        fed += chunk.size();
        loop_.run_until([&] { return ws.queue().messages == 0; }, 20ms);  // a stalled write leaves it queued
        ASSERT_TRUE(bounded());
    }
    // From now on every message pushes out the oldest queued one.
    const auto dropped_before = ws.queue().dropped;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(ws.send(chunk));
        ASSERT_TRUE(bounded());
    }
    EXPECT_EQ(ws.queue().dropped, dropped_before + 1000);
    EXPECT_EQ(ws.queue().messages, limits.max_items);
    EXPECT_TRUE(ws.is_open());
    EXPECT_FALSE(ws.send(std::string(limits.max_bytes + 1, 'x')));  // larger than the whole budget
}

TEST_F(WebSocketTest, APeerThatStopsAnsweringIsDropped) {
    struct Case {
        std::string name;
        WebSocketOptions options;
        bool fill;  // send more than the socket buffers hold
        std::string reason;
    };
    const std::vector<Case> cases{
        {"it answers no ping", {.idle_timeout = 200ms, .write_timeout = 0ms}, false, "Connection timed out"},
        {"it reads nothing we write", {.idle_timeout = 0ms, .write_timeout = 200ms}, true, "Write timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.options);
        peers_.clear();
        auto raw = RawSocket::upgrade(port_, "/sink");
        ASSERT_TRUE(wait([&] { return peers_.size() == 1 && peers_[0]->seen.opened == 1; }));
        if (c.fill)
            for (int i = 0; i < 64; ++i) peers_[0]->ws->send(pattern(256 * 1024));
        ASSERT_TRUE(wait([&] { return peers_[0]->seen.closes.size() == 1; }));
        EXPECT_EQ(peers_[0]->seen.closes[0], std::make_pair(close_code::abnormal, c.reason));
    }
}

TEST_F(WebSocketTest, ClosingCannotBeHeldUpByAPeerThatReadsNothing) {
    // No idle or write limit: only the closing deadline can end this connection.
    serve({.handshake_timeout = 200ms, .idle_timeout = 0ms, .write_timeout = 0ms});
    auto raw = RawSocket::upgrade(port_, "/sink");
    ASSERT_TRUE(wait([&] { return peers_.size() == 1 && peers_[0]->seen.opened == 1; }));
    auto& ws = *peers_[0]->ws;
    for (int i = 0; i < 64; ++i) ws.send(pattern(256 * 1024));
    ws.close(close_code::going_away, "Server stopping");
    EXPECT_EQ(ws.state(), WebSocketState::closing);
    ASSERT_TRUE(wait([&] { return ws.state() == WebSocketState::closed; }));
    EXPECT_TRUE(peers_[0]->seen.closes.empty());
    EXPECT_EQ(server_->connections(), 0u);
}

TEST_F(WebSocketTest, RequestsThatAreNoValidUpgradeAreRefused) {
    struct Case {
        std::string name;
        Fields headers;
        int status;
        int refused;         // accept_websocket returned nullptr
        std::size_t closes;  // on_close of a handle that was returned
    };
    const std::vector<Case> cases{
        {"plain GET", {}, 426, 1, 0},
        {"upgrade without a key",
         {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Version", "13"}},
         400,
         0,
         1},
        {"unsupported version",
         {{"Upgrade", "websocket"},
          {"Connection", "Upgrade"},
          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
          {"Sec-WebSocket-Version", "8"}},
         426,
         0,
         1},
    };
    HttpClient http(loop_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers_.clear();
        refused_ = 0;
        std::optional<Result<HttpClientResponse>> answer;
        http.request({.url = fmt::format("http://127.0.0.1:{}/echo", port_), .headers = c.headers},
                     [&](Result<HttpClientResponse> r) { answer = std::move(r); });
        ASSERT_TRUE(wait(
            [&] { return answer.has_value() && peers_.size() == 1 && peers_[0]->seen.closes.size() == c.closes; }));
        ASSERT_TRUE(*answer) << (*answer).error().message;
        EXPECT_EQ((*answer)->status, c.status);
        EXPECT_EQ(refused_, c.refused);
        if (c.refused) {
            EXPECT_EQ((*answer)->header("upgrade"), "websocket");
        }
        EXPECT_EQ(peers_[0]->seen.opened, 0);
    }
}

TEST_F(WebSocketTest, StoppingTheServerClosesItsWebSockets) {
    constexpr std::size_t client_count = 3;
    std::vector<std::unique_ptr<WebSocketClient>> clients;
    std::vector<Seen> seen(client_count);
    for (std::size_t i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<WebSocketClient>(loop_));
        clients.back()->connect(url("/sink"), record(seen[i]));
    }
    ASSERT_TRUE(
        wait([&] { return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.opened == 1; }); }));
    server_->stop();
    ASSERT_TRUE(wait(
        [&] { return std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.closes.size() == 1; }); }));
    for (const auto& s : seen)
        EXPECT_EQ(s.closes[0], std::make_pair(close_code::going_away, std::string("Server stopping")));
    ASSERT_TRUE(wait([&] { return server_->connections() == 0; }));
    for (const auto& p : peers_) EXPECT_TRUE(p->seen.closes.empty());  // the server's owner asked
}

TEST_F(WebSocketTest, AFailedConnectIsReportedOnceAndNeverInsideConnect) {
    std::uint16_t closed_port = 0;
    {
        HttpServer gone(loop_, {}, [](const HttpRequest&, Exchange) {});
        closed_port = *gone.start();
    }
    struct Case {
        std::string name;
        std::string url;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"refused", fmt::format("ws://127.0.0.1:{}/", closed_port),
         fmt::format("Cannot connect to 127.0.0.1:{}", closed_port)},
        {"no WebSocket there", url("/plain"), fmt::format("WebSocket upgrade failed with 127.0.0.1:{}", port_)},
        {"TLS to a plain server", fmt::format("wss://127.0.0.1:{}/echo", port_),
         fmt::format("TLS handshake failed with 127.0.0.1:{}", port_)},
        {"not a WebSocket address", fmt::format("http://127.0.0.1:{}/echo", port_), "not a ws:// or wss:// address"},
        {"not an address at all", "ws://", "Invalid URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketClient client(loop_);
        Seen seen;
        client.connect(c.url, record(seen));
        EXPECT_TRUE(seen.closes.empty());
        ASSERT_TRUE(wait([&] { return seen.closes.size() == 1; }));
        EXPECT_EQ(seen.opened, 0);
        EXPECT_EQ(seen.closes[0].first, close_code::abnormal);
        EXPECT_TRUE(contains(seen.closes[0].second, c.reason)) << seen.closes[0].second;
        EXPECT_EQ(client.state(), WebSocketState::closed);
    }
}

TEST_F(WebSocketTest, AHandshakeWithoutAnAnswerTimesOut) {
    auto silent = RawSocket::listening();
    WebSocketClient client(loop_, {.connection = {.handshake_timeout = 200ms}});
    Seen seen;
    client.connect(fmt::format("ws://127.0.0.1:{}/", silent.port()), record(seen));
    ASSERT_TRUE(wait([&] { return seen.closes.size() == 1; }));
    EXPECT_EQ(seen.closes[0],
              std::make_pair(close_code::abnormal, fmt::format("Connection to 127.0.0.1:{} timed out", silent.port())));
}

TEST_F(WebSocketTest, ConnectingAgainOrDestroyingTheClientCallsNoOldHandler) {
    Seen first, second;
    auto client = std::make_unique<WebSocketClient>(loop_);
    client->connect(url("/sink"), record(first));
    client->connect(url("/echo"), record(second));  // abandons the first while it connects
    ASSERT_TRUE(wait([&] { return second.opened == 1; }));

    // A handler may destroy its own client; the server is told the client went away.
    client = std::make_unique<WebSocketClient>(loop_);
    Seen third;
    auto handlers = record(third);
    handlers.on_message = [&](std::string_view) { client.reset(); };
    client->connect(url("/echo"), std::move(handlers));
    ASSERT_TRUE(wait([&] { return third.opened == 1; }));
    client->send("bye");
    ASSERT_TRUE(wait([&] { return client == nullptr; }));
    ASSERT_TRUE(wait([&] { return !peers_.empty() && peers_.back()->seen.closes.size() == 1; }));
    EXPECT_EQ(peers_.back()->seen.closes[0].first, close_code::going_away);

    EXPECT_EQ(first.opened, 0);
    EXPECT_TRUE(first.closes.empty());
    EXPECT_TRUE(second.closes.empty());
    EXPECT_TRUE(third.closes.empty());
}

TEST_F(WebSocketTest, WssVerifiesTheServerCertificate) {
    zv::testing::TempDir dir;
    auto peer = zv::testing::TlsPeer::start(dir.path());
    if (!peer) GTEST_SKIP() << "openssl is not installed";
    struct Case {
        std::string name;
        std::string ca_file;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"self-signed, not trusted", "", "certificate verify failed"},
        // Trusted: TLS succeeds, and the upgrade fails because that server speaks no WebSocket.
        {"trusted", peer->certificate(), fmt::format("WebSocket upgrade failed with localhost:{}", peer->port())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebSocketClient client(loop_, {.ca_file = c.ca_file});
        Seen seen;
        client.connect(fmt::format("wss://localhost:{}/realtime/v1/websocket?apikey=k", peer->port()), record(seen));
        ASSERT_TRUE(wait([&] { return seen.closes.size() == 1; }));
        EXPECT_EQ(seen.opened, 0);
        EXPECT_TRUE(contains(seen.closes[0].second, c.reason)) << seen.closes[0].second;
    }
}

}  // namespace
