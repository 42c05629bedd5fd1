#include "net/http_client.hpp"

#include "net/event_loop.hpp"
#include "net/http_server.hpp"
#include "support/temp_dir.hpp"
#include "tls_peer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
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

/// Our server and our client on one loop, run on the test thread.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { serve({}); }

    void serve(HttpServerOptions options) {
        // The server is a member of this fixture, so `this` outlives every request it handles.
        server_ = std::make_unique<HttpServer>(loop_, std::move(options),
                                               [this](const HttpRequest& r, Exchange ex) { handle(r, std::move(ex)); });
        port_ = *server_->start();
    }

    void handle(const HttpRequest& r, Exchange ex) {
        ++requests_seen_;
        if (r.path.starts_with("/status/")) {
            auto res = HttpResponse::text(std::stoi(r.path.substr(8)), "status " + r.path.substr(8));
            res.headers.emplace_back("X-Reply", "yes");
            return ex.respond(std::move(res));
        }
        if (r.path == "/echo") {
            HttpResponse res{.status = 200, .content_type = std::string(r.header("content-type")), .body = r.body};
            res.headers.emplace_back("X-Method", r.method);
            res.headers.emplace_back("X-Target", r.target);
            res.headers.emplace_back("X-Agent", std::string(r.header("user-agent")));
            res.headers.emplace_back("X-Custom", std::string(r.header("x-custom")));
            return ex.respond(std::move(res));
        }
        if (r.path == "/big")
            return ex.respond(HttpResponse::text(200, pattern(std::stoul(r.query_param("bytes").value_or("0")))));
        if (r.path == "/redirect") {
            auto res = HttpResponse::empty(302);
            res.headers.emplace_back("Location", "/status/200");
            return ex.respond(std::move(res));
        }
        if (r.path == "/never") return unanswered_.push_back(std::move(ex));  // held, so never answered
        ex.respond(HttpResponse::text(404, "Not found"));
    }

    [[nodiscard]] std::string url(std::string_view target) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, target);
    }

    Result<HttpClientResponse> fetch(HttpClient& client, HttpClientRequest request) {
        std::optional<Result<HttpClientResponse>> out;
        client.request(std::move(request), [&](Result<HttpClientResponse> r) { out = std::move(r); });
        EXPECT_TRUE(loop_.run_until([&] { return out.has_value(); }, wait_limit));
        if (!out) return fail("no answer");
        return std::move(*out);
    }

    EventLoop loop_;
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
    std::vector<Exchange> unanswered_;
    int requests_seen_ = 0;
};

TEST_F(HttpClientTest, AnswersOfEveryStatusAreValues) {
    struct Case {
        std::string method, target, body;
        Fields headers;
        int status;
        std::string expected_body;
        std::pair<std::string, std::string> expected_header;
    };
    const std::string json = R"({"symbol":"BRK.B","qty":3,"note":"<&>\"ü"})";
    const std::vector<Case> cases{
        {"GET", "/status/200", "", {}, 200, "status 200", {"x-reply", "yes"}},
        {"GET", "/status/404", "", {}, 404, "status 404", {"x-reply", "yes"}},
        {"GET", "/status/503", "", {}, 503, "status 503", {"content-type", "text/plain; charset=utf-8"}},
        {"GET", "/redirect", "", {}, 302, "", {"location", "/status/200"}},  // returned, not followed
        {"POST",
         "/echo",
         json,
         {{"Content-Type", "application/json"}},
         200,
         json,
         {"content-type", "application/json"}},
        {"PUT", "/echo", "x", {{"X-Custom", "kept as sent"}}, 200, "x", {"x-custom", "kept as sent"}},
        {"PATCH", "/echo", "", {}, 200, "", {"x-method", "PATCH"}},
        {"DELETE", "/echo", "", {}, 200, "", {"x-method", "DELETE"}},
        {"GET", "/echo?apikey=k%20y&vsn=1.0.0", "", {}, 200, "", {"x-target", "/echo?apikey=k%20y&vsn=1.0.0"}},
        {"GET", "/echo", "", {}, 200, "", {"x-agent", "Zorvane"}},
        {"HEAD", "/big?bytes=1000", "", {}, 200, "", {"content-length", "1000"}},
    };
    HttpClient client(loop_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto r = fetch(client, {.method = c.method, .url = url(c.target), .headers = c.headers, .body = c.body});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.expected_body);
        EXPECT_EQ(r->header(c.expected_header.first), c.expected_header.second);
    }
}

TEST_F(HttpClientTest, CarriesLargeBodiesBothWays) {
    HttpClient client(loop_);
    const auto upload = pattern(900 * 1024);  // under the server's 1 MiB request limit
    auto sent = fetch(client, {.method = "POST", .url = url("/echo"), .body = upload});
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(sent->body, upload);

    const std::size_t big = 12u << 20;  // under the client's 16 MiB default
    auto got = fetch(client, {.url = url(fmt::format("/big?bytes={}", big))});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body.size(), big);
    EXPECT_EQ(got->body, pattern(big));
}

TEST_F(HttpClientTest, ReusesAKeptAliveConnection) {
    HttpClient client(loop_);
    ASSERT_TRUE(fetch(client, {.url = url("/status/200")}));
    EXPECT_EQ(client.idle_connections(), 1u);
    ASSERT_TRUE(fetch(client, {.url = url("/status/201")}));
    EXPECT_EQ(client.idle_connections(), 1u);
    EXPECT_EQ(server_->connections(), 1u);  // both requests went over one connection
}

TEST_F(HttpClientTest, SendsAgainWhenTheServerHadClosedTheIdleConnection) {
    serve({.read_timeout = 100ms});  // drops idle keep-alive connections quickly
    HttpClient client(loop_);
    ASSERT_TRUE(fetch(client, {.url = url("/status/200")}));
    ASSERT_EQ(client.idle_connections(), 1u);
    ASSERT_TRUE(loop_.run_until([&] { return server_->connections() == 0; }, wait_limit));

    auto again = fetch(client, {.url = url("/status/200")});
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(requests_seen_, 2);  // the stale connection carried nothing to the handler
}

TEST_F(HttpClientTest, TransportFailuresAreErrorsThatSayWhatHappened) {
    // A port nothing listens on: a server that has been stopped.
    std::uint16_t closed_port = 0;
    {
        HttpServer gone(loop_, {}, [](const HttpRequest&, Exchange) {});
        closed_port = *gone.start();
    }
    struct Case {
        std::string name;
        HttpClientRequest request;
        std::string message;
    };
    const std::vector<Case> cases{
        {"timeout", {.url = url("/never"), .timeout = 200ms}, "Request timed out"},
        {"refused",
         {.url = fmt::format("http://127.0.0.1:{}/", closed_port)},
         fmt::format("Cannot connect to 127.0.0.1:{}", closed_port)},
        {"tls to a plain server",
         {.url = fmt::format("https://127.0.0.1:{}/", port_)},
         fmt::format("TLS handshake failed with 127.0.0.1:{}", port_)},
    };
    HttpClient client(loop_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fetch(client, c.request);
        ASSERT_FALSE(r);
        EXPECT_TRUE(contains(r.error().message, c.message)) << r.error().message;
    }
    EXPECT_EQ(client.in_flight(), 0u);
}

TEST_F(HttpClientTest, ABodyOverTheLimitIsAnError) {
    HttpClient client(loop_, {.body_limit = 1u << 20});
    auto within = fetch(client, {.url = url(fmt::format("/big?bytes={}", 1u << 20))});
    ASSERT_TRUE(within) << within.error().message;
    auto over = fetch(client, {.url = url(fmt::format("/big?bytes={}", (1u << 20) + 1))});
    ASSERT_FALSE(over);
    EXPECT_TRUE(contains(over.error().message, "exceeds the limit of 1048576 bytes")) << over.error().message;
}

TEST_F(HttpClientTest, ManyConcurrentRequestsEachGetTheirOwnAnswer) {
    constexpr int count = 100;
    HttpClient client(loop_);
    std::vector<std::optional<Result<HttpClientResponse>>> answers(count);
    for (int i = 0; i < count; ++i) {
        client.request({.method = "POST", .url = url(fmt::format("/echo?n={}", i)), .body = std::to_string(i)},
                       [&answers, i](Result<HttpClientResponse> r) { answers[i] = std::move(r); });
    }
    EXPECT_EQ(client.in_flight(), static_cast<std::size_t>(count));
    ASSERT_TRUE(loop_.run_until([&] { return client.in_flight() == 0; }, wait_limit));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(answers[i].has_value()) << i;
        ASSERT_TRUE(*answers[i]) << answers[i]->error().message;
        EXPECT_EQ((*answers[i])->body, std::to_string(i));
        EXPECT_EQ((*answers[i])->header("x-target"), fmt::format("/echo?n={}", i));
    }
    EXPECT_LE(client.idle_connections(), HttpClientOptions{}.max_idle_per_host);
}

TEST_F(HttpClientTest, CallbacksNeverRunInsideRequest) {
    struct Case {
        HttpClientRequest request;
        std::string message;
    };
    const std::vector<Case> cases{
        {{.url = "ftp://example.com/"}, "Invalid URL: unsupported scheme"},
        {{.url = "ws://127.0.0.1/"}, "not an http:// or https:// address"},
        {{.url = "not a url"}, "Invalid URL"},
        {{.method = "GET /x", .url = url("/")}, "Invalid HTTP method"},
        {{.url = url("/"), .headers = {{"X-Evil", "a\r\nX-Injected: 1"}}}, "Invalid request header"},
        {{.url = url("/status/200")}, ""},  // and a good one
    };
    HttpClient client(loop_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.url);
        std::optional<Result<HttpClientResponse>> out;
        client.request(c.request, [&](Result<HttpClientResponse> r) { out = std::move(r); });
        EXPECT_FALSE(out.has_value());
        ASSERT_TRUE(loop_.run_until([&] { return out.has_value(); }, wait_limit));
        if (c.message.empty()) {
            EXPECT_TRUE(*out);
        } else {
            ASSERT_FALSE(*out);
            EXPECT_TRUE(contains(out->error().message, c.message)) << out->error().message;
        }
    }
}

TEST_F(HttpClientTest, DestroyingTheClientCancelsWhatIsInFlight) {
    bool called = false;
    auto client = std::make_unique<HttpClient>(loop_);
    client->request({.url = url("/never")}, [&](Result<HttpClientResponse>) { called = true; });
    client->request({.url = url("/never")}, [&](Result<HttpClientResponse>) { called = true; });
    ASSERT_TRUE(loop_.run_until([&] { return unanswered_.size() == 2; }, wait_limit));
    client.reset();
    for (auto& ex : unanswered_) ex.respond(HttpResponse::text(200, "too late"));
    // The client closed its sockets: once the server has seen both go, nothing is pending.
    ASSERT_TRUE(loop_.run_until([&] { return server_->connections() == 0; }, wait_limit));
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, ACallbackMayDestroyTheClient) {
    auto client = std::make_unique<HttpClient>(loop_);
    int calls = 0;
    client->request({.url = url("/status/200")}, [&](Result<HttpClientResponse> r) {
        EXPECT_TRUE(r);
        ++calls;
        client.reset();
    });
    client->request({.url = url("/never")}, [&](Result<HttpClientResponse>) { ++calls; });
    ASSERT_TRUE(loop_.run_until([&] { return client == nullptr; }, wait_limit));
    ASSERT_TRUE(loop_.run_until([&] { return server_->connections() == 0 || !unanswered_.empty(); }, wait_limit));
    for (auto& ex : unanswered_) ex.respond(HttpResponse::text(200, "too late"));
    ASSERT_TRUE(loop_.run_until([&] { return server_->connections() == 0; }, wait_limit));
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, HttpsVerifiesTheServerCertificateAndName) {
    zv::testing::TempDir dir;
    auto peer = zv::testing::TlsPeer::start(dir.path());
    if (!peer) GTEST_SKIP() << "openssl is not installed";
    const auto at = [&](std::string_view host) { return fmt::format("https://{}:{}/", host, peer->port()); };
    struct Case {
        std::string name;
        std::string url;
        std::string ca_file;
        std::string message;  // empty: succeeds
    };
    const std::vector<Case> cases{
        {"self-signed, not trusted", at("localhost"), "", "certificate verify failed"},
        {"trusted, but not issued for that name", at("127.0.0.1"), peer->certificate(), "certificate verify failed"},
        {"trusted and issued for that name", at("localhost"), peer->certificate(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client(loop_, {.ca_file = c.ca_file});
        auto r = fetch(client, {.url = c.url, .timeout = 10s});
        if (c.message.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->status, 200);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(contains(r.error().message, "TLS handshake failed with")) << r.error().message;
            EXPECT_TRUE(contains(r.error().message, c.message)) << r.error().message;
        }
    }
}

}  // namespace
