/*
 * Tests the AI chat panel end to end: an embedded backend serves the built-in AI functions plus
 * scripted chat functions, a view hosts the panel, and the view's event stream is read back over
 * loopback the way the page would receive it. Each test builds a Fixture, calls open with the
 * function to use, optionally signs in, sends questions and waits with settle until streaming
 * ends. It then checks three things: the panel's lines, the HTML rendered from model(), and the
 * raw bytes received on the stream.
 */
#include "app/ai/chat_panel.hpp"

#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "backend/analyst/ai_functions.hpp"
#include "backend/analyst/analyst.hpp"
#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "support/page_context.hpp"

#include <boost/json.hpp>
#include <date/date.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace zv;
using namespace zv::app;
using namespace zv::app::ai;
using namespace std::chrono_literals;
namespace json = boost::json;

namespace {

// Plain substring test, used both on rendered HTML and on the accumulated stream bytes.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A fixed instant handed to the AI functions as their clock, so their answers do not depend on
// when the test runs.
market::TimeMs test_time() {
    using namespace date;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (sys_days{2026_y / March / 10} + std::chrono::hours(15)).time_since_epoch())
        .count();
}

/// The embedded backend with the AI functions (built-in analyst) and a few scripted chat
/// functions; the front end's clients and a view with the chat panel; the view's event
/// stream read back over loopback, as the page would receive it.
struct Fixture : zv::testing::PageContext {
    market::World world{20260102};
    std::unique_ptr<backend::analyst::AiFunctions> ai;
    // Shared so each scripted handler's captured copy keeps the counter alive; it counts calls
    // that actually reached a scripted function.
    std::shared_ptr<std::atomic<int>> scripted_calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<View> view;
    std::unique_ptr<ChatPanel> panel;
    std::unique_ptr<net::HttpServer> events_server;
    std::unique_ptr<net::HttpClient> events_client;
    std::string events;  // what the page received on the view's stream

    // calls_per_minute becomes the AI functions' rate limit; the "rate limit of the AI function"
    // case sets it to 1 and sends twice so the second call is refused.
    explicit Fixture(int calls_per_minute = 100) : zv::testing::PageContext(7, zv::testing::ServiceClock::loop_time) {
        ai = std::make_unique<backend::analyst::AiFunctions>(
            backend.server(),
            backend::analyst::AiOptions{
                .rate_limit = {.calls = calls_per_minute}, .world = &world, .now = [] { return test_time(); }});
        // Each scripted function counts the call and replies with exactly that HTTP-style error
        // status, letting one test drive every failure toast.
        for (int status : {401, 429, 500})
            backend.server().functions().add(
                "chat-" + std::to_string(status),
                [status, calls = scripted_calls](const backend::FunctionCall&, auto reply) {
                    ++*calls;
                    reply(backend::FunctionResponse::error(status, "scripted"));
                });
        // Text that looks like markup, streamed the way the AI functions stream.
        backend.server().functions().add("chat-markup", [](const backend::FunctionCall& call, auto) {
            // One content chunk whose text looks like markup, then the "[DONE]" marker, then the
            // stream closes once sent; this mirrors the AI functions' streaming shape.
            auto stream = call.start_events();
            stream->send({}, R"({"choices":[{"delta":{"content":"<script>alert(1)</script> & <b>bold</b>"}}]})");
            stream->send({}, "[DONE]");
            stream->close_when_sent();
        });
        start();
    }
    // The panel was built on *view, so it is dropped before the view is torn down; the stream
    // client goes before its server stops, and the AI functions stop last.
    ~Fixture() {
        panel.reset();
        if (view) view->teardown();
        events_client.reset();
        if (events_server) events_server->stop();
        ai->stop();
    }

    // The events server attaches every incoming request's event stream to the view, and the client
    // appends whatever body bytes arrive to events.
    void open(const std::string& function = "analyze-btc") {
        view = std::make_shared<View>(ctx(), "view-1", "window-1", RouteMatch{.path = "/crypto"});
        panel = std::make_unique<ChatPanel>(
            *view,
            ChatPanelOptions{.name = "crypto-chat",
                             .function = function,
                             .title = "AI Crypto Analysis",
                             .symbol = "BTC",
                             .greeting = "Hi! I'm your BTC AI analyst. Ask me about BTC's market dynamics, on-chain "
                                         "metrics, technical indicators, or macro trends.",
                             .placeholder = "Ask about BTC market dynamics, technicals, or trends..."});
        // The page's event stream, over loopback.
        events_server = std::make_unique<net::HttpServer>(
            loop, net::HttpServerOptions{},
            [v = view](const net::HttpRequest&, net::Exchange ex) { v->attach(ex.start_events()); });
        const auto port = events_server->start();
        // ASSERT here only returns from open; the calling test continues and fails on later
        // checks.
        ASSERT_TRUE(port);
        events_client = std::make_unique<net::HttpClient>(loop);
        // The long timeout keeps the stream open for the whole test; the completion result is
        // ignored.
        events_client->request({.url = "http://127.0.0.1:" + std::to_string(*port) + "/events",
                                .timeout = 60s,
                                .on_body = [this](std::string_view bytes) { events += bytes; }},
                               [](Result<net::HttpClientResponse>) {});
        // Waiting for connected matters: before the stream attaches, the view holds and coalesces
        // updates instead of pushing them.
        ASSERT_TRUE(loop.run_until([&] { return view->connected(); }, 10s));
    }

    // True once the panel stops streaming within 20s; the tests ASSERT on it so a hang fails
    // instead of blocking.
    bool settle() {
        return loop.run_until([&] { return !panel->streaming(); }, 20s);
    }
    // Stream bytes arrive asynchronously, so this runs the loop up to 5s until the text shows up.
    bool received(std::string_view part) {
        return loop.run_until([&] { return has(events, part); }, 5s);
    }
};

}  // namespace

TEST(ChatPanel, StartsWithTheGreetingAndRendersEverythingAsText) {
    Fixture f;
    f.open("chat-markup");
    f.sign_in();
    ASSERT_EQ(f.panel->lines().size(), 1u);
    EXPECT_TRUE(has(f.panel->lines()[0].content, "Hi! I'm your BTC AI analyst."));
    // Both the user's text and the streamed answer below must come out escaped.
    f.panel->send("  <i>why?</i>  ");
    ASSERT_TRUE(f.settle());
    const std::string html = ChatPanel::render(f.panel->model()).str();
    EXPECT_TRUE(has(html, "&lt;i&gt;why?&lt;/i&gt;")) << html;
    EXPECT_TRUE(has(html, "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;")) << html;
    EXPECT_FALSE(has(html, "<script>"));
    EXPECT_FALSE(has(html, "<b>bold"));
    // chat-markup is a scripted function, so its answer carries no built-in marker.
    EXPECT_FALSE(has(html, "Built-in analyst")) << "only the built-in analyst's answers carry the marker";
}

TEST(ChatPanel, TheAnswerGrowsAsItStreamsAndTheBuiltInAnalystIsMarked) {
    Fixture f;
    f.open();
    f.sign_in();
    int pushes = 0;
    auto sub = f.panel->on_change([&] { ++pushes; });
    f.panel->send("What is the trend? Any support levels?");
    // While the answer streams, the question cannot be sent twice and the input waits.
    EXPECT_TRUE(f.panel->streaming());
    const std::string busy = ChatPanel::render(f.panel->model()).str();
    EXPECT_TRUE(has(busy, "class=\"spinner\""));
    EXPECT_TRUE(has(busy, "disabled"));
    // Sent while the first answer still streams, so it is dropped: the lines end up as greeting,
    // question, answer.
    f.panel->send("A second question");
    ASSERT_TRUE(f.settle());

    const auto& lines = f.panel->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].role, ChatLine::Role::user);
    EXPECT_EQ(lines[1].content, "What is the trend? Any support levels?");
    EXPECT_EQ(lines[2].role, ChatLine::Role::assistant);
    EXPECT_TRUE(lines[2].built_in);
    EXPECT_TRUE(has(lines[2].content, "What to watch:"));
    EXPECT_TRUE(lines[2].content.ends_with(std::string(backend::analyst::built_in_stream_note)));
    // on_change fires for each streamed piece, so more than three calls shows the answer grew
    // incrementally.
    EXPECT_GT(pushes, 3) << "pushed piece by piece, not once at the end";
    const std::string html = ChatPanel::render(f.panel->model()).str();
    EXPECT_TRUE(has(html, "Built-in analyst"));
    EXPECT_FALSE(has(html, "disabled"));
    // The page received the growing panel on its stream.
    EXPECT_TRUE(f.received("event: panel-crypto-chat"));
    EXPECT_TRUE(f.received("Built-in analyst"));

    // Empty questions are not sent.
    f.panel->send("   ");
    EXPECT_EQ(f.panel->lines().size(), 3u);
    // A new symbol starts again from its greeting.
    f.panel->reset("ETH", "Hi! I'm your ETH AI analyst.", "Ask about ETH market dynamics, technicals, or trends...");
    ASSERT_EQ(f.panel->lines().size(), 1u);
    EXPECT_EQ(f.panel->lines()[0].content, "Hi! I'm your ETH AI analyst.");
}

TEST(ChatPanel, FailuresShowTheirToastAndKeepTheQuestion) {
    struct Case {
        const char* name;
        std::string function;
        bool signed_in;
        int calls_per_minute;
        int sends;
        std::string title;
        std::string description;
    };
    const Case cases[] = {
        {"no session", "chat-500", false, 100, 1, "Authentication Required", "Please log in to use AI features."},
        {"session expired", "chat-401", true, 100, 1, "Session Expired", "Please log in again."},
        {"rate limit", "chat-429", true, 100, 1, "Rate Limit", "Too many requests. Please try again later."},
        {"rate limit of the AI function", "analyze-btc", true, 1, 2, "Rate Limit",
         "Too many requests. Please try again later."},
        {"other failure", "chat-500", true, 100, 1, "Error", "Failed to get AI response. Please try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.calls_per_minute);
        f.open(c.function);
        if (c.signed_in) f.sign_in();
        for (int i = 0; i < c.sends; ++i) {
            f.panel->send("Question " + std::to_string(i));
            ASSERT_TRUE(f.settle());
        }
        EXPECT_TRUE(f.received("event: toast-titled"));
        EXPECT_TRUE(f.received(c.title)) << f.events;
        EXPECT_TRUE(f.received(c.description));
        const auto& lines = f.panel->lines();
        ASSERT_FALSE(lines.empty());
        // On failure the question stays as the last line and no empty assistant line remains.
        EXPECT_EQ(lines.back().role, ChatLine::Role::user) << "no empty answer is left behind";
        EXPECT_EQ(lines.back().content, "Question " + std::to_string(c.sends - 1));
        if (!c.signed_in) {
            EXPECT_EQ(f.scripted_calls->load(), 0) << "nothing is sent without a session";
        }
    }
}

TEST(ChatPanel, TheSendActionIsThePanelsOwn) {
    Fixture f;
    f.open();
    f.sign_in();
    // Only the panel's own name followed by "-send" is handled; other actions are left for someone
    // else.
    EXPECT_FALSE(f.panel->handle_action("other-send", {{"message", "hi"}}));
    EXPECT_TRUE(f.panel->handle_action("crypto-chat-send", {{"message", "What is the trend?"}}));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.panel->lines().size(), 3u);
    const std::string html = ChatPanel::render(f.panel->model()).str();
    // The form posts to the view's action route, built from the view id and the action name.
    EXPECT_TRUE(has(html, "hx-post=\"/_view/view-1/action/crypto-chat-send\"")) << html;
    EXPECT_TRUE(has(html, "data-chat-input"));
    EXPECT_TRUE(has(html, "placeholder=\"Ask about BTC market dynamics, technicals, or trends...\""));
}
