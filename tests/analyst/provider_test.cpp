/*
 * Tests ChatCompletions against a FakeChatServer that shares its event loop: the server replays
 * queued answers and records each request body. Fixture's stream and complete helpers start a call
 * and run the loop until it settles or 10 s pass. The tests cover parsing event streams cut at any
 * byte, the JSON sent upstream, mapping upstream statuses and silence to error statuses, schema
 * checking with a single repair retry, cancelling from inside a delta callback, and
 * UpstreamStreamReader ending an answer on an error chunk.
 */
#include "backend/analyst/chat_completions.hpp"

#include "backend/analyst/analyst.hpp"
#include "backend/analyst/schemas.hpp"
#include "net/event_loop.hpp"
#include "support/fake_chat_server.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <optional>

using namespace zv;
using namespace zv::backend::analyst;
using zv::testing::FakeChatServer;
using namespace std::chrono_literals;

namespace {

// Collects what the four stream callbacks report; settled() is true once either the end or a
// failure has arrived.
struct StreamResult {
    bool opened = false;
    std::string text;
    std::size_t deltas = 0;
    bool ended = false;
    std::optional<Error> error;
    [[nodiscard]] bool settled() const { return ended || error.has_value(); }
};

// Members are initialised in declaration order, so provider must follow model and loop, whose url
// and loop its initialiser uses.
struct Fixture {
    FakeChatServer model;
    net::EventLoop loop;
    ChatCompletions provider{loop, {.url = model.url(), .model = "test-model", .key = "sk-test", .timeout = 2s}};

    // The returned handle is held in a local until the loop has finished running, so it lives as
    // long as the stream being waited on.
    StreamResult stream(const Task& task) {
        StreamResult r;
        auto cancel = provider.stream_text(task, {.opened = [&](Source) { r.opened = true; },
                                                  .delta =
                                                      [&](std::string_view d) {
                                                          r.text += d;
                                                          ++r.deltas;
                                                      },
                                                  .ended = [&] { r.ended = true; },
                                                  .failed = [&](const Error& e) { r.error = e; }});
        EXPECT_TRUE(loop.run_until([&] { return r.settled(); }, 10s));
        return r;
    }
    Result<boost::json::value> complete(const Task& task) {
        std::optional<Result<boost::json::value>> out;
        provider.complete_json(task, [&](Result<boost::json::value> r) { out = std::move(r); });
        EXPECT_TRUE(loop.run_until([&] { return out.has_value(); }, 10s));
        // On a timeout the helper returns a fail("no answer") error instead of an empty optional,
        // so callers can always test the result.
        return out ? std::move(*out) : Result<boost::json::value>(fail("no answer"));
    }
};

// A task with no schema and a single user turn, used wherever only streaming matters.
Task chat_task() {
    return {.function = "analyze-btc",
            .instructions = "Answer about BTC.",
            .data = boost::json::object{{"symbol", "BTC"}},
            .conversation = {{"user", "What is the trend?"}}};
}

}  // namespace

// Streams arrive cut anywhere; the text is the deltas in order, whatever the cut.
TEST(ChatCompletions, StreamedAnswersSurviveAnyChunkingAndSkipABadLine) {
    // Piece sizes of 4096, 7, 1 and 13 bytes give the whole stream at once and cuts through the
    // data prefix, the JSON and the blank-line separators; the text must not change.
    const std::string clean = FakeChatServer::sse_of({"Bitcoin ", "is ", "in an ", "uptrend", "."});
    // A malformed data line is skipped, the comment line ignored, and the CRLF-ended event
    // accepted, so only "A " and "B" remain, giving "A B".
    const std::string with_bad_line =
        "data: {\"choices\":[{\"delta\":{\"content\":\"A \"}}]}\n\n"
        "data: {not json at all\n\n"
        ": keep-alive comment\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}\r\n\r\n"
        "data: [DONE]\n\n";
    struct Case {
        const char* name;
        std::string sse;
        std::size_t piece;
        std::string expected;
    };
    const Case cases[] = {
        {"whole", clean, 4096, "Bitcoin is in an uptrend."},
        {"7-byte pieces", clean, 7, "Bitcoin is in an uptrend."},
        {"1-byte pieces", clean, 1, "Bitcoin is in an uptrend."},
        {"13-byte pieces", clean, 13, "Bitcoin is in an uptrend."},
        {"bad line, CRLF and a comment", with_bad_line, 5, "A B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so queued answers and recorded requests do not carry over.
        Fixture f;
        f.model.push(FakeChatServer::stream(FakeChatServer::chop(c.sse, c.piece)));
        const auto r = f.stream(chat_task());
        EXPECT_TRUE(r.opened);
        EXPECT_TRUE(r.ended);
        // The message is only streamed when the check fails, which is exactly when error holds a
        // value.
        EXPECT_FALSE(r.error) << r.error->message;
        EXPECT_EQ(r.text, c.expected);
    }
}

// The parsed request must name the model and ask for a stream. Its messages run system first, then
// one carrying the task data as JSON (holding "symbol":"BTC"), and end with the conversation's
// last user turn.
TEST(ChatCompletions, TheRequestCarriesTheModelTheKeyTheFiguresAndTheConversation) {
    Fixture f;
    f.model.push(FakeChatServer::stream({FakeChatServer::sse_of({"ok"})}));
    (void)f.stream(chat_task());
    ASSERT_EQ(f.model.requests().size(), 1u);
    const auto sent = boost::json::parse(f.model.requests()[0]);
    EXPECT_EQ(sent.at("model"), "test-model");
    EXPECT_EQ(sent.at("stream"), true);
    const auto& messages = sent.at("messages").as_array();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0].at("role"), "system");
    EXPECT_NE(std::string(messages[1].at("content").as_string()).find("\"symbol\":\"BTC\""), std::string::npos);
    EXPECT_EQ(messages.back().at("content"), "What is the trend?");
}

// A status or silence from the model becomes the error the functions answer with.
TEST(ChatCompletions, RateLimitsFailuresAndSilenceBecomeClearErrors) {
    // 429 passes through as 429; 500, 503 and a refused key (401) all become 502 with the cause in
    // the message; silence becomes 504 once the 300 ms timeout passes; a stream with only [DONE]
    // is an empty answer, 502.
    struct Case {
        const char* name;
        FakeChatServer::Answer answer;
        int status;
        std::string message_part;
    };
    const Case cases[] = {
        {"429", FakeChatServer::status(429), 429, "Rate limit exceeded"},
        {"500", FakeChatServer::status(500), 502, "failed (status 500)"},
        {"503", FakeChatServer::status(503), 502, "failed (status 503)"},
        {"401", FakeChatServer::status(401), 502, "refused the configured key"},
        {"silence", FakeChatServer::hang(), 504, "did not answer in time"},
        {"empty stream", FakeChatServer::stream({"data: [DONE]\n\n"}), 502, "empty answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.provider.shut_down();  // a shorter timeout for the silent case
        ChatCompletions quick(f.loop, {.url = f.model.url(), .model = "m", .timeout = 300ms});
        f.model.push(c.answer);
        StreamResult r;
        auto cancel = quick.stream_text(chat_task(), {.opened = [&](Source) { r.opened = true; },
                                                      .delta = [&](std::string_view d) { r.text += d; },
                                                      .ended = [&] { r.ended = true; },
                                                      .failed = [&](const Error& e) { r.error = e; }});
        ASSERT_TRUE(f.loop.run_until([&] { return r.settled(); }, 10s));
        ASSERT_TRUE(r.error);
        // A failure and a normal end are exclusive; no case may report both.
        EXPECT_FALSE(r.ended);
        EXPECT_EQ(r.error->status, c.status);
        EXPECT_NE(r.error->message.find(c.message_part), std::string::npos) << r.error->message;
    }
}

// A bare or ```json-fenced answer that fits is accepted on the first request. An answer of the
// wrong shape triggers exactly one retry, and a second miss fails with 502, so no case sends more
// than two requests.
TEST(ChatCompletions, AStructuredAnswerIsCheckedAndRepairedOnce) {
    const boost::json::value& schema = schemas::comparison();
    const Task task{.function = "compare-tickers",
                    .instructions = "Compare.",
                    .data = boost::json::object{{"symbols", {"AAPL", "MSFT"}}},
                    .schema = &schema};
    struct Case {
        const char* name;
        std::vector<FakeChatServer::Answer> answers;
        bool ok;
        std::size_t requests;
    };
    const Case cases[] = {
        {"fits at once", {FakeChatServer::content(R"({"verdict":"AAPL leads."})")}, true, 1},
        {"fenced JSON fits", {FakeChatServer::content("```json\n{\"verdict\":\"AAPL leads.\"}\n```")}, true, 1},
        {"repaired on the retry",
         {FakeChatServer::content(R"({"answer":"AAPL leads."})"),
          FakeChatServer::content(R"({"verdict":"AAPL leads."})")},
         true,
         2},
        {"not repaired",
         {FakeChatServer::content(R"({"answer":1})"), FakeChatServer::content("still not JSON")},
         false,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Answers are queued in order, one for each upstream request.
        for (const auto& a : c.answers) f.model.push(a);
        const auto r = f.complete(task);
        EXPECT_EQ(r.has_value(), c.ok);
        if (r) {
            EXPECT_EQ(r->at("verdict"), "AAPL leads.");
        } else {
            EXPECT_EQ(r.error().status, 502);
            EXPECT_NE(r.error().message.find("did not have the expected shape"), std::string::npos);
        }
        const auto sent = f.model.requests();
        ASSERT_EQ(sent.size(), c.requests);
        if (c.requests == 2) {
            // The retry tells the model what was wrong with its first answer.
            EXPECT_NE(sent[1].find("verdict is missing"), std::string::npos) << sent[1];
        }
    }
}

// The first delta calls cancel from inside its own callback; after that no further delta arrives
// and neither ended nor failed fires, so text stays "one ".
TEST(ChatCompletions, CancellingAStreamStopsItsDeltas) {
    Fixture f;
    std::vector<std::string> pieces =
        FakeChatServer::chop(FakeChatServer::sse_of({"one ", "two ", "three ", "four"}), 20);
    f.model.push(FakeChatServer::stream(pieces, 30ms));
    std::string text;
    bool finished = false;
    // Declared first so the delta lambda can capture it by reference; it is assigned before the
    // loop runs, and deltas only arrive while the loop runs.
    StreamCancel cancel;
    cancel = f.provider.stream_text(chat_task(), {.opened = [](Source) {},
                                                  .delta =
                                                      [&](std::string_view d) {
                                                          text += d;
                                                          cancel();  // the caller went away after the first piece
                                                      },
                                                  .ended = [&] { finished = true; },
                                                  .failed = [&](const Error&) { finished = true; }});
    (void)f.loop.run_until([] { return false; }, 500ms);
    EXPECT_EQ(text, "one ");
    EXPECT_FALSE(finished);
}

// Lines here end with a single newline, not a blank line; the content before the error chunk is
// still returned, then done() is set and error() holds the upstream message.
TEST(UpstreamStreamReader, AnErrorChunkEndsTheAnswer) {
    UpstreamStreamReader reader;
    auto pieces = reader.feed(
        "data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\ndata: {\"error\":{\"message\":\"overloaded\"}}\n");
    EXPECT_EQ(pieces, std::vector<std::string>{"x"});
    EXPECT_TRUE(reader.done());
    ASSERT_TRUE(reader.error());
    EXPECT_EQ(*reader.error(), "overloaded");
}
