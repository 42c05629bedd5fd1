/*
 * Runs the AI functions end to end against the real embedded backend on loopback. Each test builds
 * an AiFixture, which mounts AiFunctions on a BackendFixture server, starts it, signs up one user
 * when first needed, and posts JSON to /functions/v1/<name>. It posts either through the fixture's
 * own call or through the program's HttpClient when it must read an event stream. With no model
 * configured, answers come from the built-in analyst and are checked against the function schemas.
 * With a FakeChatServer as the model, the tests check what goes upstream, how upstream statuses
 * turn into responses, and how streams are relayed, cut short or abandoned.
 */
#include "backend/analyst/ai_functions.hpp"

#include "backend/analyst/analyst.hpp"
#include "backend/analyst/chat_completions.hpp"
#include "backend/analyst/schema.hpp"
#include "backend/analyst/schemas.hpp"
#include "backend/backend_fixture.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"
#include "support/fake_chat_server.hpp"

#include <boost/json.hpp>
#include <date/date.h>

#include <gtest/gtest.h>

using namespace zv;
using namespace zv::backend::analyst;
using zv::testing::BackendFixture;
using zv::testing::FakeChatServer;
using zv::testing::SimpleResponse;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// Milliseconds since the Unix epoch of a fixed day plus fifteen hours, handed to every fixture as
// its clock so answers never depend on the wall clock.
market::TimeMs test_time() {
    using namespace date;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (sys_days{2026_y / March / 10} + std::chrono::hours(15)).time_since_epoch())
        .count();
}

// A function-local static, built once from a fixed seed on first use, so the pointer stored in
// options.world stays valid for every fixture in the run.
const market::World& world() {
    static const market::World w(20260102);
    return w;
}

// Plain substring test used on bodies, headers and captured upstream requests; an empty part
// always matches.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// The real embedded backend on loopback with the AI functions on it, and a signed-in user.
class AiFixture {
public:
    // Overwrites world and now whatever the caller passed, so only model, size and rate-limit
    // settings vary between tests. AiFunctions is constructed on backend_.server() before start()
    // is called.
    explicit AiFixture(AiOptions options = {}) {
        options.world = &world();
        options.now = [] { return test_time(); };
        // Any calls value equal to the default is lifted to 100, even one set on purpose, so tests
        // that post many requests stay clear of 429; a test that wants the limit passes a
        // different value, such as 2.
        if (options.rate_limit.calls == RateLimit{}.calls) options.rate_limit.calls = 100;
        ai_ = std::make_unique<AiFunctions>(backend_.server(), std::move(options));
        backend_.start();
    }
    // stop() runs while backend_ is still alive; the members are then destroyed in reverse order,
    // so ai_ goes before backend_.
    ~AiFixture() { ai_->stop(); }

    // Signs up on first use and caches the access_token, so tests that only post unsigned requests
    // never create a user and later calls reuse the same account.
    const std::string& token() {
        if (token_.empty()) {
            const auto r = backend_.call("POST", "/auth/v1/signup",
                                         R"({"email":"analyst@example.com","password":"correct-horse-battery-9"})");
            EXPECT_EQ(r.status, 200) << r.body;
            token_ = std::string(BackendFixture::json(r).at("access_token").as_string());
        }
        return token_;
    }
    // With signed_in false, an empty string takes the place of the token.
    SimpleResponse call(const std::string& name, const json::value& body, bool signed_in = true) {
        return backend_.call("POST", "/functions/v1/" + name, json::serialize(body),
                             signed_in ? token() : std::string{});
    }
    [[nodiscard]] std::string base_url() { return backend_.server().base_url(); }
    [[nodiscard]] std::string anon_key() { return backend_.server().anon_key(); }
    /// The same through the program's own HTTP client, which reads an event stream to its end.
    SimpleResponse stream(const std::string& name, const json::value& body) {
        // A fresh loop and client per call; the loop runs until the completion callback has stored
        // an answer or 20 s pass.
        net::EventLoop loop;
        net::HttpClient client(loop);
        std::optional<Result<net::HttpClientResponse>> answer;
        client.request({.method = "POST",
                        .url = backend_.server().base_url() + "/functions/v1/" + name,
                        .headers = {{"apikey", backend_.server().anon_key()},
                                    {"Authorization", "Bearer " + token()},
                                    {"Content-Type", "application/json"}},
                        .body = json::serialize(body)},
                       [&](Result<net::HttpClientResponse> r) { answer = std::move(r); });
        EXPECT_TRUE(loop.run_until([&] { return answer.has_value(); }, 20s));
        SimpleResponse out;
        // On a timeout or a failed request, a default SimpleResponse comes back, so the caller's
        // status assertion fails instead of reading an empty result.
        if (!answer || !*answer) return out;
        out.status = (*answer)->status;
        out.body = (*answer)->body;
        // Headers are copied into out so r.header(...) works the same as on responses from call.
        for (const auto& [k, v] : (*answer)->headers) out.headers[k] = v;
        return out;
    }

private:
    BackendFixture backend_;
    std::unique_ptr<AiFunctions> ai_;
    std::string token_;
};

// Builds n trades where every third (i % 3 == 2) is a loss of -100 and the rest win 150; for n = 6
// that is indexes 2 and 5 lost, four wins. Each trade carries data-URL images in screenshots,
// tradeScreenshots and the whyTrade text, so image stripping can be checked.
json::value closed_trades(int n) {
    json::array trades;
    for (int i = 0; i < n; ++i)
        trades.push_back({{"ticker", "AAPL"},
                          {"outcome", i % 3 == 2 ? "loss" : "win"},
                          {"pnlDollar", i % 3 == 2 ? -100 : 150},
                          {"strategyTag", "Breakout"},
                          {"entryDate", "2026-03-0" + std::to_string(1 + i % 9) + "T10:00:00Z"},
                          {"screenshots", {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB"}},
                          {"tradeScreenshots", {"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ"}},
                          {"whyTrade", "data:image/png;base64,pasted-into-a-note"}});
    return trades;
}

/// A valid request of every AI function, the answer member its schema covers, and that schema.
struct FunctionCase {
    std::string name;
    json::value body;
    std::string member;  ///< "" for the whole answer
    // schemas::decision yields a pointer directly, while the other schema functions return
    // references whose address is taken.
    const json::value* schema;
};

// analyze-trades appears three times because the body picks its answer shape: plain trades with
// stats, mode "checklist", or a followUpQuestion with history. ai-decision-intelligence is tried
// with both a context object and a null context.
std::vector<FunctionCase> function_cases() {
    return {
        {"analyze-trades",
         json::object{{"trades", closed_trades(6)}, {"stats", {{"winRate", 66.7}, {"profitFactor", 3}}}}, "",
         &schemas::trade_coach()},
        {"analyze-trades", json::object{{"trades", closed_trades(6)}, {"mode", "checklist"}}, "",
         &schemas::trade_checklist()},
        {"analyze-trades",
         json::object{{"trades", closed_trades(6)},
                      {"followUpQuestion", "How can I improve my discipline?"},
                      {"conversationHistory", {{{"role", "user"}, {"content", "How can I improve my discipline?"}}}}},
         "", &schemas::trade_follow_up()},
        {"analyze-macro", json::object{{"macroData", {{"compositeScore", 55}, {"regime", "Caution"}}}}, "analysis",
         &schemas::macro_analysis()},
        {"ai-decision-intelligence",
         json::object{{"analysisType", "composite-score"}, {"context", {{"macro", {{"vix", 17.5}}}}}}, "data",
         schemas::decision("composite-score")},
        {"ai-decision-intelligence", json::object{{"analysisType", "market-journal"}, {"context", nullptr}}, "data",
         schemas::decision("market-journal")},
        {"analyze-fundamentals", json::object{{"symbol", "AAPL"}, {"companyData", {{"name", "Apple Inc."}}}}, "",
         &schemas::fundamental_sections()},
        {"compare-tickers", json::object{{"symbols", {"AAPL", "MSFT", "NOPE"}}}, "", &schemas::comparison()},
    };
}

}  // namespace

// The same symbols body goes to every function, including ones that reject it when signed in
// (analyze-stock answers 400 without a symbol). A 401 here shows the sign-in check comes before
// the body is validated.
TEST(AiFunctions, OnlySignedInUsersGetAnAnswer) {
    AiFixture f;
    for (const auto name : AiFunctions::names()) {
        SCOPED_TRACE(std::string(name));
        const auto r = f.call(std::string(name), json::object{{"symbols", {"AAPL"}}}, false);
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(BackendFixture::json(r).at("error"), "Not authenticated");
    }
}

// No model is configured, so every answer must say source "built-in"; member picks the sub-object
// the schema covers, or the whole answer when it is empty.
TEST(AiFunctions, EveryFunctionAnswersFromTheBuiltInAnalystInItsShape) {
    AiFixture f;
    for (const auto& c : function_cases()) {
        SCOPED_TRACE(c.name + " " + json::serialize(c.body).substr(0, 80));
        const auto r = f.call(c.name, c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        const auto answer = BackendFixture::json(r);
        EXPECT_EQ(answer.at("source"), "built-in");
        const json::value& part = c.member.empty() ? answer : answer.at(c.member);
        const auto problem = schema_problem(*c.schema, part);
        // The message after << is only built when the check fails, so *problem is read only when a
        // problem exists.
        EXPECT_FALSE(problem) << *problem;
    }
}

// "aapl" is given in lower case and still counted: with BTC that makes analyzed 2, and only NOPE
// is reported under notListed.
TEST(AiFunctions, AnalyzeTickersMeasuresEachListedSymbolAndNamesTheOthers) {
    AiFixture f;
    const auto r = f.call("analyze-tickers", json::object{{"symbols", {"aapl", "BTC", "NOPE"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const auto answer = BackendFixture::json(r);
    EXPECT_EQ(answer.at("analyzed"), 2);
    EXPECT_EQ(answer.at("notListed"), json::array{"NOPE"});
    for (const auto& a : answer.at("analyses").as_array()) {
        for (const char* score : {"smc_index", "safety_score", "fmp_rank"}) {
            const double v = a.at(score).to_number<double>();
            EXPECT_TRUE(v >= 0 && v <= 100) << score;
        }
        // The summary is serialized so the check works whatever JSON type it holds.
        EXPECT_TRUE(has(json::serialize(a.at("daily_pulse").at("summary")), std::string(a.at("symbol").as_string())));
    }
}

// Each case names the function, a body with one fault, and the status and message part expected.
// Both a single symbol and a pair containing a non-ticker fail with the same "2 to 10" text. Two
// closed trades fall short of the three a checklist needs.
TEST(AiFunctions, BadRequestsSayWhatIsWrong) {
    AiFixture f;
    struct Case {
        const char* name;
        json::value body;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"compare-tickers", json::object{{"symbols", {"AAPL"}}}, 400, "2 to 10"},
        {"compare-tickers", json::object{{"symbols", {"AAPL", "<script>"}}}, 400, "2 to 10"},
        {"ai-decision-intelligence", json::object{{"analysisType", "astrology"}}, 400, "analysisType must be one of"},
        {"analyze-trades", json::object{{"trades", closed_trades(2)}, {"mode", "checklist"}}, 400,
         "Need at least 3 closed trades to generate checklist"},
        {"analyze-macro", json::object{{"macroData", "high"}}, 400, "macroData"},
        {"analyze-btc", json::object{{"messages", json::array()}}, 400, "user's question"},
        {"analyze-stock", json::object{{"messages", {{{"role", "user"}, {"content", "hi"}}}}}, 400,
         "symbol is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = f.call(c.name, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(has(r.body, c.error)) << r.body;
    }
}

// Allows two calls a minute, so the third compare-tickers call inside the window is refused with
// 429 and the shared rate_limit_message.
TEST(AiFunctions, EachUserHasAFewCallsAMinutePerFunction) {
    AiFixture f({.rate_limit = {.calls = 2, .window = std::chrono::minutes(1)}});
    const json::value body = json::object{{"symbols", {"AAPL", "MSFT"}}};
    EXPECT_EQ(f.call("compare-tickers", body).status, 200);
    EXPECT_EQ(f.call("compare-tickers", body).status, 200);
    const auto limited = f.call("compare-tickers", body);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(BackendFixture::json(limited).at("error").as_string(), rate_limit_message);
    // Another function keeps its own allowance.
    EXPECT_EQ(f.call("analyze-tickers", json::object{{"symbols", {"AAPL"}}}).status, 200);
}

// One canned model answer is queued for the first request, and its captured body is searched for
// image keys and data URLs, including the one inside whyTrade's text. The cap is 64 KiB (65,536
// bytes).
TEST(AiFunctions, ImagesNeverReachTheModelAndOversizeRequestsAreRefused) {
    FakeChatServer model;
    AiFixture f({.model = {.url = model.url(), .model = "m", .timeout = 5s}, .max_request_bytes = 64 * 1024});
    model.push(FakeChatServer::content(
        R"({"overallAssessment":"a","nextFocus":"b","coachingTips":[],"strengthPatterns":[],"weaknessPatterns":[]})"));
    const auto r = f.call("analyze-trades", json::object{{"trades", closed_trades(6)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(BackendFixture::json(r).at("source"), "model");
    ASSERT_EQ(model.requests().size(), 1u);
    const std::string sent = model.requests()[0];
    EXPECT_FALSE(has(sent, "screenshots")) << sent;
    EXPECT_FALSE(has(sent, "tradeScreenshots"));
    EXPECT_FALSE(has(sent, "data:image"));
    EXPECT_TRUE(has(sent, "AAPL")) << "the rest of the trade goes";

    // Images do not count against the cap; the figures left do.
    json::array big;
    // Each trade serializes to roughly 85 bytes, including its 40-character note, so 2000 of them
    // come to about 170,000 bytes, well over the 65,536-byte cap, giving 413.
    for (int i = 0; i < 2000; ++i)
        big.push_back({{"outcome", "win"}, {"pnlDollar", 1}, {"whatSaw", std::string(40, 'x')}});
    const auto too_big = f.call("analyze-trades", json::object{{"trades", big}});
    EXPECT_EQ(too_big.status, 413);
    EXPECT_TRUE(has(too_big.body, "too large to analyse"));
}

// The queued 429 reaches the caller as 429 with a "Rate limit" message, while an upstream 500
// becomes 502.
TEST(AiFunctions, ModelFailuresBecomeTheStatusesThePagesHandle) {
    FakeChatServer model;
    AiFixture f({.model = {.url = model.url(), .model = "m", .timeout = 5s}});
    model.push(FakeChatServer::status(429));
    const auto limited = f.call("compare-tickers", json::object{{"symbols", {"AAPL", "MSFT"}}});
    EXPECT_EQ(limited.status, 429);
    EXPECT_TRUE(has(limited.body, "Rate limit"));
    model.push(FakeChatServer::status(500));
    EXPECT_EQ(f.call("compare-tickers", json::object{{"symbols", {"AAPL", "MSFT"}}}).status, 502);
}

// No model is configured, so the built-in answer is sent as chat-completion delta events, with
// source "built-in", a "Trend:" line and a note that no language model wrote it, and the stream
// closes with [DONE].
TEST(AiFunctions, ChatsStreamTheBuiltInAnswerAsTextEvents) {
    AiFixture f;
    const auto r = f.stream("analyze-btc", json::object{{"symbol", "BTC"},
                                                        {"messages",
                                                         {{{"role", "assistant"}, {"content", "Hi!"}},
                                                          {{"role", "user"}, {"content", "What is the trend?"}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(has(r.header("content-type"), "text/event-stream"));
    EXPECT_TRUE(has(r.body, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":"));
    EXPECT_TRUE(has(r.body, "\"source\":\"built-in\""));
    EXPECT_TRUE(has(r.body, "Trend:"));
    EXPECT_TRUE(has(r.body, "not by a language model"));
    EXPECT_TRUE(r.body.ends_with("data: [DONE]\n\n")) << r.body;
}

TEST(AiFunctions, ChatsRelayAModelsStreamAndStopEarlyWithANote) {
    FakeChatServer model;
    AiFixture f({.model = {.url = model.url(), .model = "m", .timeout = 2s}});
    const json::value body =
        json::object{{"symbol", "AAPL"}, {"messages", {{{"role", "user"}, {"content", "Outlook?"}}}}};
    // Nine-byte pieces split events mid-line, so the relay must reassemble lines before passing
    // the three deltas on.
    model.push(FakeChatServer::stream(FakeChatServer::chop(FakeChatServer::sse_of({"Apple ", "looks ", "firm."}), 9)));
    const auto ok = f.stream("analyze-stock", body);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(has(ok.body, "\"source\":\"model\""));
    EXPECT_TRUE(has(ok.body, "Apple ") && has(ok.body, "looks ") && has(ok.body, "firm."));
    EXPECT_TRUE(ok.body.ends_with("data: [DONE]\n\n"));
    // The model's readings came with the request: the figures of the demo market.
    EXPECT_TRUE(has(model.requests().back(), "rsi14"));

    // A stream that breaks off after it started ends with a visible note, not silently.
    model.push(FakeChatServer::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"Half\"}}]}\n\n"}));
    const auto cut = f.stream("analyze-stock", body);
    ASSERT_EQ(cut.status, 200);
    EXPECT_TRUE(has(cut.body, "Half"));
    EXPECT_TRUE(has(cut.body, "The answer stopped early"));
    EXPECT_TRUE(cut.body.ends_with("data: [DONE]\n\n"));

    // Before it started, a failure is a status.
    model.push(FakeChatServer::status(429));
    // Uses call rather than stream: a failure before any event is sent comes back as an ordinary
    // response status.
    EXPECT_EQ(f.call("analyze-stock", body).status, 429);
}

// Sixty deltas, cut into 40-byte pieces sent 20 ms apart, keep the upstream stream running well
// after the first words arrive, so the cancel lands mid-stream.
TEST(AiFunctions, ACallerWhoLeavesStopsTheModelsStream) {
    FakeChatServer model;
    AiFixture f({.model = {.url = model.url(), .model = "m", .timeout = 5s}});
    std::vector<std::string> deltas(60, "word ");
    model.push(FakeChatServer::stream(FakeChatServer::chop(FakeChatServer::sse_of(deltas), 40), 20ms));
    const std::string token = f.token();
    net::EventLoop loop;
    net::HttpClient client(loop);
    std::string received;
    bool left = false;
    // id is captured by reference, so the on_body lambda reads the value assigned once request()
    // has returned.
    net::HttpCallId id = 0;
    id = client.request({.method = "POST",
                         .url = f.base_url() + "/functions/v1/analyze-stock",
                         .headers = {{"apikey", f.anon_key()},
                                     {"Authorization", "Bearer " + token},
                                     {"Content-Type", "application/json"}},
                         .body = R"({"symbol":"AAPL","messages":[{"role":"user","content":"Outlook?"}]})",
                         .on_body =
                             [&](std::string_view bytes) {
                                 received += bytes;
                                 if (!left && has(received, "word")) {
                                     left = true;  // the page closed after the first words
                                     client.cancel(id);
                                 }
                             }},
                        [](Result<net::HttpClientResponse>) {});
    ASSERT_TRUE(loop.run_until([&] { return left; }, 10s));
    // The fake server's abandoned() count reaching 1 is how the test sees the backend close its
    // upstream connection.
    EXPECT_TRUE(loop.run_until([&] { return model.abandoned() == 1; }, 10s))
        << "the backend hung up on the model instead of reading the rest";
}
