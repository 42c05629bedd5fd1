// Streamed answers end to end on loopback: the server's event streams (raw pieces, ending
// after what is queued) and the client's piece-by-piece bodies, idle timeout and cancel.
#include "net/http_client.hpp"

#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace zv;
using namespace zv::net;
using namespace std::chrono_literals;

namespace {

constexpr base::Millis wait_limit = 20s;

/// A server on the test's loop whose streams write `pieces` one per loop turn and then end
/// (or stall after them when `stall`), and a client on the same loop.
struct StreamFixture {
    EventLoop loop;
    std::vector<std::string> pieces;
    bool stall = false;
    int status = 200;
    std::vector<std::unique_ptr<SseStream>> open;
    std::vector<base::Timer> timers;
    std::unique_ptr<HttpServer> server;
    std::uint16_t port = 0;
    HttpClient client{loop};

    StreamFixture() {
        // The server and everything its handler touches are members of this fixture.
        server = std::make_unique<HttpServer>(loop, HttpServerOptions{}, [this](const HttpRequest&, Exchange ex) {
            if (status != 200) return ex.respond(HttpResponse::json(status, R"({"error":"busy"})"));
            auto stream = ex.start_events();
            for (std::size_t i = 0; i < pieces.size(); ++i)
                timers.push_back(loop.clock().call_after(base::Millis(5 * (i + 1)),
                                                         [s = stream.get(), p = pieces[i]] { s->send_raw(p); }));
            if (!stall)
                timers.push_back(loop.clock().call_after(base::Millis(5 * (pieces.size() + 1)),
                                                         [s = stream.get()] { s->close_when_sent(); }));
            open.push_back(std::move(stream));
        });
        port = *server->start();
    }
    ~StreamFixture() { server->stop(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/stream"; }
};

}  // namespace

TEST(HttpStream, ASuccessBodyArrivesPieceByPieceAndEndsAfterWhatWasQueued) {
    StreamFixture f;
    f.pieces = {"data: one\n", "\n", "data: t", "wo\n\n"};
    std::vector<std::string> received;
    std::optional<Result<HttpClientResponse>> done;
    (void)f.client.request({.url = f.url(), .on_body = [&](std::string_view p) { received.emplace_back(p); }},
                           [&](Result<HttpClientResponse> r) { done = std::move(r); });
    ASSERT_TRUE(f.loop.run_until([&] { return done.has_value(); }, wait_limit));
    ASSERT_TRUE(*done) << (*done).error().message;
    EXPECT_EQ((*done)->status, 200);
    EXPECT_TRUE((*done)->body.empty()) << "a streamed body is not collected as well";
    EXPECT_GE(received.size(), 2u) << "handed over as it came, not at the end";
    std::string all;
    for (const auto& p : received) all += p;
    EXPECT_EQ(all, "retry: 1000\n\ndata: one\n\ndata: two\n\n");
}

TEST(HttpStream, AFailedStatusIsCollectedAsUsual) {
    StreamFixture f;
    f.status = 429;
    int pieces = 0;
    std::optional<Result<HttpClientResponse>> done;
    (void)f.client.request({.url = f.url(), .on_body = [&](std::string_view) { ++pieces; }},
                           [&](Result<HttpClientResponse> r) { done = std::move(r); });
    ASSERT_TRUE(f.loop.run_until([&] { return done.has_value(); }, wait_limit));
    ASSERT_TRUE(*done);
    EXPECT_EQ((*done)->status, 429);
    EXPECT_EQ((*done)->body, R"({"error":"busy"})");
    EXPECT_EQ(pieces, 0);
}

TEST(HttpStream, TheTimeoutWaitsForEachPieceNotForTheWhole) {
    StreamFixture f;
    f.pieces = {"data: a\n\n", "data: b\n\n", "data: c\n\n", "data: d\n\n"};
    f.stall = true;  // after the last piece the server keeps the stream open and silent
    std::string received;
    std::optional<Result<HttpClientResponse>> done;
    (void)f.client.request({.url = f.url(), .timeout = 200ms, .on_body = [&](std::string_view p) { received += p; }},
                           [&](Result<HttpClientResponse> r) { done = std::move(r); });
    ASSERT_TRUE(f.loop.run_until([&] { return done.has_value(); }, wait_limit));
    ASSERT_FALSE(*done);
    EXPECT_NE((*done).error().message.find("timed out"), std::string::npos) << (*done).error().message;
    EXPECT_NE(received.find("data: d"), std::string::npos) << "every piece before the silence arrived";
}

TEST(HttpStream, CancelEndsTheRequestWithoutAnotherCallback) {
    StreamFixture f;
    f.pieces = {"data: a\n\n", "data: b\n\n", "data: c\n\n"};
    int pieces = 0;
    bool done = false;
    HttpCallId id = 0;
    id = f.client.request({.url = f.url(),
                           .on_body =
                               [&](std::string_view) {
                                   if (++pieces == 1) f.client.cancel(id);  // from inside its own callback
                               }},
                          [&](Result<HttpClientResponse>) { done = true; });
    EXPECT_NE(id, 0u);
    (void)f.loop.run_until([] { return false; }, 200ms);
    EXPECT_EQ(pieces, 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(f.client.in_flight(), 0u);
    f.client.cancel(id);  // a finished id is ignored
}
