/*
 * Registers eight AI functions on the backend's function registry and answers them through one
 * shared analyst. Each call first passes the checks in `add_function`: a signed-in or service
 * caller, a store that is not stopping, POST, a JSON object body with images removed, a size cap
 * and a per-caller, per-function rate limit. Its own handler then checks the body and builds a
 * `Task` from instructions, data, an answer schema and a built-in fallback. Structured answers
 * return through `AiState::answer`, the two market chats stream through `ChatOut`, and
 * `analyze-tickers` rebuilds its answer around rule-based scores. All registered closures share
 * one `AiState`, which `stop` marks stopped before shutting the analyst down.
 */
#include "backend/analyst/ai_functions.hpp"

#include "backend/analyst/builtin.hpp"
#include "backend/analyst/chat_completions.hpp"
#include "backend/analyst/readings.hpp"
#include "backend/analyst/schemas.hpp"
#include "backend/analyst/trade_facts.hpp"
#include "backend/backend.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace zv::backend::analyst {

namespace json = boost::json;
using Reply = FunctionRegistry::Reply;

namespace {

/// A chat keeps its last messages only, each cut to this many characters.
constexpr std::size_t max_chat_messages = 20;
// Cuts with `resize`, so a message of 5000 characters keeps its first 4000; the same cap also
// applies to trade follow-up history and questions.
constexpr std::size_t max_message_chars = 4000;
// Upper bound for `compare-tickers`; the lower bound of 2 is checked in `compare_tickers` after
// duplicates are dropped.
constexpr std::size_t max_compare_symbols = 10;
// Same value as `WatchlistStore::max_analyze_symbols`, which splits its analyse calls into parts
// of this size so that none is refused here.
constexpr std::size_t max_analyze_symbols = 100;
// Needed by the checklist and coaching modes of `analyze-trades`; follow-up questions do not need
// it.
constexpr int min_closed_trades = 3;

// Returned by `AiFunctions::names`; the registry learns its names from the `add_function` calls in
// the constructor, so a new function must be added in both places.
const std::vector<std::string_view> function_names = {
    "analyze-btc",          "analyze-stock",   "analyze-trades",  "analyze-macro", "ai-decision-intelligence",
    "analyze-fundamentals", "compare-tickers", "analyze-tickers",
};

// Used only in the error text; which types are accepted is decided by `schemas::decision`
// returning a schema.
constexpr std::string_view decision_types =
    "macro-summary, trade-context, regime-shift, signal-failure, scenario-simulator, cross-asset, bias-detection, "
    "composite-score, market-journal";

// --- What each function asks the analyst to do (a model's system message) ---

constexpr std::string_view crypto_chat_instructions =
    "You are Zorvane's crypto market analyst. Answer the user's question about {0} in a few short paragraphs of "
    "plain text (no markdown tables). Ground every statement in the readings given (trend against the moving "
    "averages, RSI, returns, average true range, volatility, 20-day and 52-week ranges); they come from the demo "
    "market unless marked otherwise. Cover trend, momentum, risk and what to watch when relevant. Never give "
    "personal buy or sell advice or price predictions.";
// `{0}` is filled with the checked symbol through `fmt::runtime`, as in the crypto text.
constexpr std::string_view stock_chat_instructions =
    "You are Zorvane's equity analyst. Answer the user's question about {0}'s technicals, fundamentals or outlook in "
    "a few short paragraphs of plain text (no markdown tables). Ground every statement in the readings given (trend "
    "against the moving averages, RSI, returns, average true range, volatility, ranges); they come from the demo "
    "market unless marked otherwise. Say so when a figure the question needs is not given. Never give personal buy "
    "or sell advice or price predictions.";
constexpr std::string_view coach_instructions =
    "You are a trading coach reviewing a trader's journal. From the statistics and trades given, write an overall "
    "assessment that quotes the win rate and profit factor, the one focus for the next 5 trades, coaching tips "
    "(category psychology, execution, risk or strategy; priority high, medium or low), strength patterns with their "
    "evidence and how to reinforce them, and weakness patterns with their evidence and correction. Cite the figures.";
constexpr std::string_view follow_up_instructions =
    "You are a trading coach. Answer the trader's follow-up question about their own journal in one or two short "
    "paragraphs, quoting the statistics given (win rate, profit factor, setups, emotional states) where relevant. "
    "Put the answer in `response`.";
constexpr std::string_view checklist_instructions =
    "You build a personalised pre-trade checklist from a trader's closed trades. Write a summary quoting the win rate "
    "and profit factor, warnings drawn from the trader's own losing patterns, checklist items (each with an id, the "
    "check, what in the journal it is based on, a category of psychology, execution, risk or setup, and a priority "
    "of critical, important or recommended), and reminders of proven strengths.";
constexpr std::string_view macro_instructions =
    "You are a macro strategist. From the macro summary given (composite score, liquidity, rates, dollar, energy, "
    "credit, breadth, volatility) and the sector funds' last month, write the regime, a daily summary quoting the "
    "key figures, ranked key risks (probability as a percent text, impact High, Medium or Low, and the trigger), what "
    "breaks if conditions persist, stances by asset class (Overweight, Underweight or Neutral with a rationale), "
    "sector rotation (favored, avoid, watchlist) and momentum signals.";
// `{0}` becomes the `analysisType`, which has already been accepted by `schemas::decision`.
constexpr std::string_view decision_instructions =
    "You are a decision-intelligence engine for traders. Produce the `{0}` analysis from the market context record "
    "given (VIX, credit spreads, yield curve, dollar, liquidity, regimes, prices) and any market readings. Scores are "
    "0-100. Quote the figures your answer rests on; do not invent readings that are not given.";
constexpr std::string_view fundamentals_instructions =
    "You are an equity research analyst. From the company, income statement, balance sheet, cash flow and ratio "
    "records given, write a sectioned fundamental analysis: company overview, growth and earnings, profitability, "
    "balance sheet health, cash flow quality, valuation, weaknesses and risks, and a verdict. Each section has an "
    "id, a title and a plain-text content that quotes the figures; say when a figure is missing.";
constexpr std::string_view compare_instructions =
    "You compare stocks for a trader. From the readings given for each symbol (trend, RSI, returns, volatility, "
    "ranges), write a short verdict that ranks them, names the strongest, the weakest and the least volatile, and "
    "explains why with the figures. Mention symbols that could not be read.";
constexpr std::string_view tickers_instructions =
    "For each symbol's readings given, write a one- or two-sentence summary quoting the figures, an action state "
    "(ignore, observe, building, actionable or risk) and up to three reasons for it.";

// The body of every analyst failure, sent with the error's own status or 502 when it has none.
json::value error_body(std::string_view message) { return json::object{{"error", message}}; }

// One streamed piece in the chat-completions delta shape (`choices[0].delta.content`), with the
// answer's `source` added so that the page can tell built-in text from model text.
std::string chat_chunk(std::string_view text, Source source) {
    json::object chunk{{"choices", json::array{json::object{{"index", 0}, {"delta", {{"content", text}}}}}},
                       {"source", source_name(source)}};
    return json::serialize(chunk);
}

// Non-strings give nothing; strings are accepted only if `base::read_symbol` accepts them.
std::optional<std::string> symbol_of(const json::value& v) {
    if (!v.is_string()) return std::nullopt;
    return base::read_symbol(std::string_view(v.as_string()));
}

/// A list of distinct plausible symbols of at most `max` entries; nothing when the list is
/// missing, too long or holds anything else.
std::optional<std::vector<std::string>> symbol_list(const json::value& body, std::size_t max) {
    // The length cap applies before duplicates are dropped, so 11 entries are refused even if only
    // 3 are distinct.
    const auto* list = base::json_member(body, "symbols");
    if (!list || !list->is_array() || list->as_array().size() > max) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : list->as_array()) {
        auto s = symbol_of(v);
        // A single bad entry refuses the whole list instead of skipping it.
        if (!s) return std::nullopt;
        // Keeps the first occurrence in order: ["AAPL", "MSFT", "AAPL"] gives ["AAPL", "MSFT"],
        // and ["AAPL", "AAPL"] gives one entry, which `compare_tickers` then refuses.
        if (std::find(out.begin(), out.end(), *s) == out.end()) out.push_back(std::move(*s));
    }
    return out;
}

}  // namespace

namespace detail {

// Shared by every registered closure through a `shared_ptr`, so it lives as long as the longest
// holder.
struct AiState {
    // Members start in declaration order, so `analyst` and `limiter` read `o.model` and
    // `o.rate_limit` before `options` takes `o` by move.
    AiState(net::EventLoop& loop, AiOptions o)
        : analyst(loop, o.model), limiter(o.rate_limit), clock(loop.clock()), options(std::move(o)) {}

    AnalystService analyst;
    RateLimiter limiter;
    base::Clock& clock;
    AiOptions options;
    // Set by `AiFunctions::stop`; each later call is answered 503 before any work starts.
    bool stopped = false;

    // `options.now` replaces the wall clock when given; otherwise this is milliseconds since the
    // epoch.
    [[nodiscard]] market::TimeMs now() const {
        if (options.now) return options.now();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Empty without a demo world, and also when `read_instrument` does not know the symbol.
    [[nodiscard]] std::optional<InstrumentReading> reading(std::string_view symbol) const {
        if (!options.world) return std::nullopt;
        return read_instrument(*options.world, symbol, now());
    }

    /// Answers a structured task: the answer's members and `source`, under `wrap` when given.
    void answer(Task task, std::string_view wrap, Reply reply) {
        // With no `wrap` and an object answer, its members come back directly, for example
        // {"verdict": …, "source": "model"}. With `wrap` "analysis" the reply is {"analysis": {…},
        // "source": …}. A non-object answer with no `wrap` goes under "data". `source` always
        // overwrites a member of that name.
        analyst.answer(std::move(task),
                       [wrap = std::string(wrap), reply = std::move(reply)](Result<json::value> r, Source source) {
                           // A failed task answers the error's status, or 502 when it has none.
                           if (!r)
                               return reply(FunctionResponse::json(r.error().status ? r.error().status : 502,
                                                                   error_body(r.error().message)));
                           json::object out;
                           if (wrap.empty() && r->is_object())
                               out = std::move(r->as_object());
                           else
                               out[wrap.empty() ? "data" : wrap] = std::move(*r);
                           out["source"] = source_name(source);
                           reply(FunctionResponse::json(200, out));
                       });
    }
};

}  // namespace detail

namespace {

using State = detail::AiState;

// --- analyze-btc and analyze-stock: streamed chats --------------------------------------------

/// One streamed answer on its way to the caller: the event stream once opened (or, for a call
/// made by hand, the whole stream collected into one answer).
struct ChatOut {
    // Empty for a call made by hand; `stream` then stays null and the answer is collected into
    // `collected`.
    std::function<std::unique_ptr<net::SseStream>()> start_events;
    Reply reply;
    std::string function;
    std::unique_ptr<net::SseStream> stream;
    // Each write adds one event-stream frame, "data: <text>" and a blank line, so the collected
    // body reads like the live stream.
    std::string collected;  ///< without a stream
    Source source = Source::built_in;
    // Once the stream has opened, a failure can no longer become a JSON error reply; it has to be
    // written into the stream.
    bool opened = false;
    // Set by `finish` and by the stream's close handler; after that, writes and a second `finish`
    // do nothing.
    bool finished = false;
    // Stops the provider's stream. `finish` clears it so that this record and the provider's
    // stream state do not keep each other alive.
    StreamCancel cancel;

    void write(std::string_view data) {
        if (finished) return;
        if (!stream) {
            collected += "data: ";
            collected += data;
            collected += "\n\n";
            return;
        }
        stream->send({}, data);
        // A reader that falls this far behind would get a text with holes: end it instead.
        if (stream->dropped() > 0) {
            log::warn("[Analyst] {}: the caller reads too slowly; the answer is ended", function);
            // Must come before `finish`, which clears `cancel`; in the other order the model would
            // go on sending.
            stop_upstream();
            finish(Drain::no);
        }
    }
    enum class Drain { yes, no };
    // `Drain::yes` closes only after queued frames are sent (the normal end); `Drain::no` closes
    // at once, used when the reader fell behind.
    void finish(Drain drain = Drain::yes) {
        if (finished) return;
        finished = true;
        if (stream) {
            if (drain == Drain::yes)
                stream->close_when_sent();
            else
                stream->close();
            stream.reset();
        } else {
            // The whole collected stream goes back as one 200 reply with the event-stream content
            // type.
            reply(FunctionResponse{
                .status = 200, .content_type = "text/event-stream; charset=utf-8", .body = std::move(collected)});
        }
        cancel = nullptr;  // breaks the loop between this and the provider's stream state
    }
    void stop_upstream() {
        // Moving `cancel` out first means the provider is cancelled at most once, even if this
        // runs again.
        if (auto c = std::move(cancel)) c();
    }
};

// `crypto` picks the function name, the instructions, and the BTC default for a missing symbol.
void market_chat(State& s, const FunctionCall& call, json::value body, Reply reply, bool crypto) {
    const std::string function = crypto ? "analyze-btc" : "analyze-stock";
    // Step 1: the conversation, user and assistant messages only (the page cannot set the
    // analyst's instructions), the last ones, each cut to size.
    const auto* list = base::json_member(body, "messages");
    // Only the `messages` member is read for the conversation; any instruction text the page sends
    // is ignored.
    if (!list || !list->is_array())
        return reply(FunctionResponse::error(400, "messages must be a list of chat messages"));
    std::vector<ChatMessage> conversation;
    for (const auto& m : list->as_array()) {
        const auto role = base::json_text(m, "role");
        auto content = base::json_text(m, "content");
        // Entries with another role, such as "system", or with non-text fields are skipped
        // silently instead of refusing the call.
        if (!role || !content || (*role != "user" && *role != "assistant")) continue;
        if (content->size() > max_message_chars) content->resize(max_message_chars);
        conversation.push_back({*role, std::move(*content)});
    }
    // Keeps the newest 20: with 25 messages, the first 5 are erased.
    if (conversation.size() > max_chat_messages)
        conversation.erase(conversation.begin(), conversation.end() - static_cast<std::ptrdiff_t>(max_chat_messages));
    // Checked after filtering and trimming, so the conversation must end in a user message that is
    // not blank.
    if (conversation.empty() || conversation.back().role != "user" || base::trim(conversation.back().content).empty())
        return reply(FunctionResponse::error(400, "The last message must be the user's question"));

    // Step 2: the symbol and its readings.
    std::optional<std::string> symbol;
    // A `symbol` member that is present but invalid leaves `symbol` empty and also blocks the BTC
    // default on the next line, so it ends in 400.
    if (const auto* sym = base::json_member(body, "symbol")) symbol = symbol_of(*sym);
    // Only the crypto chat may leave out `symbol`; a stock chat without one is refused.
    if (!symbol && crypto && !base::json_member(body, "symbol")) symbol = "BTC";
    if (!symbol) return reply(FunctionResponse::error(400, "symbol is required (letters and digits, at most 15)"));
    // May be empty; the task then carries a text saying the symbol has no readings, and the
    // built-in answer gets a null reading.
    const auto reading = s.reading(*symbol);

    Task task{
        .function = function,
        .instructions = fmt::format(fmt::runtime(crypto ? crypto_chat_instructions : stock_chat_instructions), *symbol),
        .data = json::object{{"symbol", *symbol},
                             {"readings",
                              reading ? json::value(reading_json(*reading))
                                      : json::value("No readings: the demo market does not list this symbol.")}},
        .conversation = conversation};
    // `q.reading` is set inside the call to point into this lambda's own copy of `reading`. A
    // pointer taken before the capture would point at the local that is about to go away;
    // `mutable` allows the assignment.
    task.built_in_text =
        [q = builtin::ChatQuestion{.symbol = *symbol, .question = conversation.back().content, .crypto = crypto},
         reading]() mutable {
            q.reading = reading ? &*reading : nullptr;
            return builtin::market_chat(q);
        };

    // Step 3: the answer, streamed to the caller as it comes.
    auto out = std::make_shared<ChatOut>();
    // Copied because the event stream opens only later, when the analyst reports that it started.
    out->start_events = call.start_events;
    out->reply = std::move(reply);
    out->function = function;
    StreamSink sink;
    // Runs when the answer starts. If `start_events` is empty or gives no stream, output goes to
    // `collected` instead.
    sink.opened = [out](Source source) {
        out->opened = true;
        out->source = source;
        if (out->start_events) out->stream = out->start_events();
        if (!out->stream) return;
        // Holds only a weak pointer, so a stream kept by the server cannot keep its own `ChatOut`
        // alive.
        out->stream->on_close([weak = std::weak_ptr<ChatOut>(out)] {
            // The caller went away: stop asking the model, and let go of the stream.
            if (auto o = weak.lock()) {
                o->stop_upstream();
                o->stream.reset();
                o->finished = true;
            }
        });
    };
    // Every piece carries the source fixed when the answer opened.
    sink.delta = [out](std::string_view text) { out->write(chat_chunk(text, out->source)); };
    // "[DONE]" ends the stream, then `finish` drains what is still queued.
    sink.ended = [out] {
        out->write("[DONE]");
        out->finish();
    };
    // Before opening, the caller still gets a plain JSON error with a status. After opening,
    // headers are already sent, so a note goes into the text, followed by "[DONE]".
    sink.failed = [out](const Error& e) {
        if (!out->opened) return out->reply(FunctionResponse::json(e.status ? e.status : 502, error_body(e.message)));
        out->write(chat_chunk("\n\n[The answer stopped early: " + e.message + "]", out->source));
        out->write("[DONE]");
        out->finish();
    };
    // An answer can end inside this call (the built-in text, or an early failure), so the cancel
    // is kept only if the answer is still running; otherwise it would outlive `finish`.
    auto cancel = s.analyst.stream(std::move(task), std::move(sink));
    if (!out->finished) out->cancel = std::move(cancel);
}

// --- analyze-trades ---------------------------------------------------------------------

void analyze_trades(State& s, const FunctionCall&, json::value body, Reply reply) {
    // `trades` is the only required member; `stats` may be missing and then goes on as null.
    const auto* trades = base::json_member(body, "trades");
    if (!trades || !trades->is_array()) return reply(FunctionResponse::error(400, "trades must be a list of trades"));
    const json::value stats =
        base::json_member(body, "stats") ? *base::json_member(body, "stats") : json::value(nullptr);
    // The figures that decide the mode checks and that the built-in answers use come from these
    // trades and stats.
    const TradeFacts facts = trade_facts(*trades, stats);
    const bool checklist = base::json_text(body, "mode").value_or("") == "checklist";
    const auto question = base::json_text(body, "followUpQuestion");

    json::object data{{"statistics", facts_json(facts)}, {"journalStatistics", stats}, {"trades", *trades}};
    // Checklist mode wins even when a `followUpQuestion` is also sent.
    if (checklist) {
        if (facts.closed < min_closed_trades)
            return reply(FunctionResponse::error(400, "Need at least 3 closed trades to generate checklist"));
        // No `wrap`, so the checklist's members come back directly, next to `source`.
        return s.answer({.function = "analyze-trades",
                         .instructions = std::string(checklist_instructions),
                         .data = std::move(data),
                         .schema = &schemas::trade_checklist(),
                         .built_in = [facts] { return json::value(builtin::trade_checklist(facts)); }},
                        {}, std::move(reply));
    }
    // A question made only of spaces falls through to coaching; follow-ups need no minimum of
    // closed trades.
    if (question && !base::trim(*question).empty()) {
        std::vector<ChatMessage> conversation;
        // History is filtered and cut the same way as the market chat's `messages`.
        if (const auto* history = base::json_member(body, "conversationHistory"); history && history->is_array())
            for (const auto& m : history->as_array()) {
                const auto role = base::json_text(m, "role");
                auto content = base::json_text(m, "content");
                if (!role || !content || (*role != "user" && *role != "assistant")) continue;
                if (content->size() > max_message_chars) content->resize(max_message_chars);
                conversation.push_back({*role, std::move(*content)});
            }
        if (conversation.size() > max_chat_messages)
            conversation.erase(conversation.begin(),
                               conversation.end() - static_cast<std::ptrdiff_t>(max_chat_messages));
        // A question already sent as the last history entry, whatever its role, is not added a
        // second time.
        if (conversation.empty() || conversation.back().content != *question)
            conversation.push_back({"user", question->substr(0, max_message_chars)});
        // Passed on as given, with no check of its shape.
        if (const auto* previous = base::json_member(body, "previousAnalysis")) data["previousAnalysis"] = *previous;
        return s.answer(
            {.function = "analyze-trades",
             .instructions = std::string(follow_up_instructions),
             .data = std::move(data),
             .schema = &schemas::trade_follow_up(),
             .conversation = std::move(conversation),
             .built_in = [facts, q = *question] { return json::value(builtin::trade_follow_up(facts, q)); }},
            {}, std::move(reply));
    }
    // The default mode, taken when it is neither checklist nor a follow-up.
    if (facts.closed < min_closed_trades)
        return reply(FunctionResponse::error(400, "Log at least 3 closed trades to unlock AI coaching insights"));
    s.answer({.function = "analyze-trades",
              .instructions = std::string(coach_instructions),
              .data = std::move(data),
              .schema = &schemas::trade_coach(),
              .built_in = [facts] { return json::value(builtin::trade_coach(facts)); }},
             {}, std::move(reply));
}

// --- analyze-macro ----------------------------------------------------------------------

void analyze_macro(State& s, const FunctionCall&, json::value body, Reply reply) {
    // Must be an object; the built-in analysis gets a copy of it as given.
    const auto* macro = base::json_member(body, "macroData");
    if (!macro || !macro->is_object())
        return reply(FunctionResponse::error(400, "macroData must be the macro summary"));
    std::vector<SectorMove> sectors;
    // Without a demo world, `sectorFunds` is an empty list and the built-in analysis gets no
    // sectors.
    if (s.options.world) sectors = sector_moves(*s.options.world, s.now());
    json::array moves;
    // Returns are rounded to two decimals: 3.14159 becomes 3.14.
    for (const auto& m : sectors)
        moves.push_back(
            {{"sector", m.sector}, {"fund", m.symbol}, {"return20d", std::round(m.return_20d * 100) / 100}});
    // Answered under "analysis", next to `source`.
    s.answer({.function = "analyze-macro",
              .instructions = std::string(macro_instructions),
              .data = json::object{{"macroData", *macro}, {"sectorFunds", std::move(moves)}},
              .schema = &schemas::macro_analysis(),
              .built_in = [m = *macro, sectors] { return json::value(builtin::macro_analysis(m, sectors)); }},
             "analysis", std::move(reply));
}

// --- ai-decision-intelligence -------------------------------------------------------------

void decision_intelligence(State& s, const FunctionCall&, json::value body, Reply reply) {
    // A missing type becomes the empty text, which is refused like any other type that has no
    // schema.
    const std::string type = base::json_text(body, "analysisType").value_or("");
    const auto* schema = schemas::decision(type);
    if (!schema)
        return reply(FunctionResponse::error(400, fmt::format("analysisType must be one of: {}", decision_types)));
    const auto* given = base::json_member(body, "context");
    // A missing or non-object `context` becomes an empty object, so the task and the built-in
    // answer always get an object.
    const json::value context = given && given->is_object() ? *given : json::value(json::object());

    // The market readings each type draws on, from the demo world.
    builtin::MarketContext market;
    json::object readings;
    if (s.options.world) {
        const auto now = s.now();
        // Each reading found goes both into the built-in `market` record and into
        // `marketReadings`, under the reading's own symbol.
        auto take = [&](std::optional<InstrumentReading>& into, std::string_view symbol) {
            into = read_instrument(*s.options.world, symbol, now);
            if (into) readings[into->symbol] = reading_json(*into);
        };
        // Cross-asset and bias detection read SPY and BTCUSDT; cross-asset also reads TLT, GLD,
        // HYG and UUP.
        if (type == "cross-asset" || type == "bias-detection") {
            take(market.spy, "SPY");
            take(market.btc, "BTCUSDT");
        }
        if (type == "cross-asset") {
            take(market.tlt, "TLT");
            take(market.gld, "GLD");
            take(market.hyg, "HYG");
            take(market.uup, "UUP");
        }
        if (type == "signal-failure") market.signal_tests = signal_tests(*s.options.world, now);
        // The journal covers the last 5 days.
        if (type == "market-journal") market.recent_days = recent_days(*s.options.world, now, 5);
    }
    json::object data{{"analysisType", type}, {"context", context}};
    // Added only when some symbol was read, so types that read nothing carry only `analysisType`
    // and `context`.
    if (!readings.empty()) data["marketReadings"] = std::move(readings);
    if (!market.signal_tests.empty()) {
        json::array tests;
        // Each signal test goes to the model with its last forward return rounded to two decimals.
        for (const auto& t : market.signal_tests)
            tests.push_back({{"id", t.id},
                             {"signal", t.signal},
                             {"occurrences", t.occurrences},
                             {"failures", t.failures},
                             {"failureRule", t.failure_rule},
                             {"since", t.since},
                             {"lastFired", t.last_date},
                             {"lastForwardReturn", std::round(t.last_forward_return * 100) / 100}});
        data["signalHistory"] = std::move(tests);
    }
    if (!market.recent_days.empty()) {
        json::array days;
        for (const auto& d : market.recent_days)
            days.push_back({{"date", d.date},
                            {"spyChange", d.spy_change},
                            {"vix", d.vix},
                            {"bestSector", d.best_sector},
                            {"worstSector", d.worst_sector},
                            {"tltChange", d.tlt_change},
                            {"btcChange", d.btc_change}});
        data["recentDays"] = std::move(days);
    }
    // Answered under "data", next to `source`.
    s.answer({.function = "ai-decision-intelligence",
              .instructions = fmt::format(fmt::runtime(decision_instructions), type),
              .data = std::move(data),
              .schema = schema,
              .built_in = [type, context, market] { return json::value(builtin::decision(type, context, market)); }},
             "data", std::move(reply));
}

// --- analyze-fundamentals -----------------------------------------------------------------

void analyze_fundamentals(State& s, const FunctionCall&, json::value body, Reply reply) {
    const auto* sym = base::json_member(body, "symbol");
    // The symbol is checked here, but it is passed on unchanged (not normalised) in `data`.
    if (!sym || !symbol_of(*sym)) return reply(FunctionResponse::error(400, "symbol is required"));
    json::object data;
    // Copies only the six keys the caller sent; missing ones are left out, and the instructions
    // tell the model to say so.
    for (std::string_view key : {"symbol", "companyData", "incomeStatement", "balanceSheet", "cashFlow", "ratios"})
        if (const auto* v = base::json_member(body, key)) data[key] = *v;
    // `data` is copied, not moved, because the built-in lambda captures it too.
    s.answer({.function = "analyze-fundamentals",
              .instructions = std::string(fundamentals_instructions),
              .data = data,
              .schema = &schemas::fundamental_sections(),
              .built_in = [data] { return json::value(builtin::fundamental_sections(data)); }},
             {}, std::move(reply));
}

// --- compare-tickers and analyze-tickers ----------------------------------------------------

void compare_tickers(State& s, const FunctionCall&, json::value body, Reply reply) {
    const auto symbols = symbol_list(body, max_compare_symbols);
    // Duplicates are dropped first, so two copies of one symbol fail the minimum of 2.
    if (!symbols || symbols->size() < 2)
        return reply(FunctionResponse::error(400, "symbols must list 2 to 10 ticker symbols"));
    std::vector<InstrumentReading> found;
    std::vector<std::string> unknown;
    json::array readings;
    // Symbols the world cannot read are not refused; both the model and the built-in verdict see
    // them as not listed.
    for (const auto& sym : *symbols) {
        if (auto r = s.reading(sym)) {
            readings.push_back(reading_json(*r));
            found.push_back(std::move(*r));
        } else {
            unknown.push_back(sym);
        }
    }
    json::array not_listed;
    for (const auto& u : unknown) not_listed.push_back(json::value(u));
    s.answer({.function = "compare-tickers",
              .instructions = std::string(compare_instructions),
              .data = json::object{{"readings", std::move(readings)}, {"notListed", std::move(not_listed)}},
              .schema = &schemas::comparison(),
              .built_in =
                  [found, unknown] {
                      // The built-in answer is the comparison verdict alone, wrapped as `verdict`
                      // to match the model's schema.
                      return json::value(json::object{{"verdict", builtin::comparison(found, unknown)}});
                  }},
             {}, std::move(reply));
}

// Builds analyses shaped like the `Analysis` records that the watchlists store reads: scores come
// from fixed rules, and the model adds only a summary, an action state and reasons.
void analyze_tickers(State& s, const FunctionCall&, json::value body, Reply reply) {
    const auto symbols = symbol_list(body, max_analyze_symbols);
    if (!symbols || symbols->empty())
        return reply(FunctionResponse::error(400, "symbols must list 1 to 100 ticker symbols"));
    std::vector<InstrumentReading> found;
    json::array not_listed, readings;
    for (const auto& sym : *symbols) {
        if (auto r = s.reading(sym)) {
            readings.push_back(reading_json(*r));
            found.push_back(std::move(*r));
        } else {
            not_listed.push_back(json::value(sym));
        }
    }
    // With no readable symbol the analyst is never called: the reply counts 0 analyses and says
    // built-in.
    if (found.empty())
        return reply(FunctionResponse::json(
            200, json::object{
                     {"analyzed", 0}, {"analyses", json::array()}, {"notListed", not_listed}, {"source", "built-in"}}));
    // The scores are measurements by fixed rules; the analyst writes the words around them.
    Task task{.function = "analyze-tickers",
              .instructions = std::string(tickers_instructions),
              .data = json::object{{"readings", std::move(readings)}},
              .schema = &schemas::ticker_views(),
              .built_in = [found] {
                  json::array views;
                  for (const auto& r : found) views.push_back(builtin::ticker_view(r));
                  return json::value(json::object{{"views", std::move(views)}});
              }};
    // Calls the analyst directly, not through `AiState::answer`, because the reply is rebuilt
    // around the rule-based scores.
    s.analyst.answer(
        std::move(task), [found, not_listed, reply = std::move(reply)](Result<json::value> r, Source source) {
            if (!r)
                return reply(
                    FunctionResponse::json(r.error().status ? r.error().status : 502, error_body(r.error().message)));
            json::array analyses;
            // Starts from the built-in view of each reading and replaces it with a model view of
            // the same symbol; if several match, the last one wins. Only replaced views are marked
            // with the answer's source.
            for (const auto& reading : found) {
                json::object view = builtin::ticker_view(reading);
                std::string_view view_source = "built-in";
                if (const auto* views = base::json_member(*r, "views"); views && views->is_array())
                    for (const auto& v : views->as_array())
                        if (base::json_text(v, "symbol").value_or("") == reading.symbol) {
                            view = v.as_object();
                            view_source = source_name(source);
                        }
                // The scores never come from the model. The summary is written into the
                // `daily_pulse` object that `ticker_scores` provides.
                json::object analysis = builtin::ticker_scores(reading);
                analysis["symbol"] = reading.symbol;
                analysis["daily_pulse"].as_object()["summary"] = view["summary"];
                analysis["action_state"] = view["action_state"];
                analysis["action_reasons"] = view["action_reasons"];
                analysis["source"] = view_source;
                analyses.push_back(std::move(analysis));
            }
            // `analyzed` counts the readable symbols. The top-level `source` is the answer's, even
            // when some entries fell back to built-in views.
            reply(FunctionResponse::json(200, json::object{{"analyzed", analyses.size()},
                                                           {"analyses", std::move(analyses)},
                                                           {"notListed", not_listed},
                                                           {"source", source_name(source)}}));
        });
}

using Work = void (*)(State&, const FunctionCall&, json::value, Reply);

/// One AI function: the checks every one of them makes, then its own work.
void add_function(FunctionRegistry& registry, std::shared_ptr<State> state, std::string_view name, Work work) {
    // The registry closure holds the state through a shared pointer, so stopping does not free it
    // under a call in flight; a stopped state answers 503.
    registry.add(std::string(name), [state, name, work](const FunctionCall& call, Reply reply) {
        auto& s = *state;
        // Step 1: signed-in users only (and the backend's own trusted callers).
        if (!call.caller.signed_in() && !call.caller.is_service())
            return reply(FunctionResponse::error(401, "Not authenticated"));
        // Checked after authentication, so an unknown caller still gets 401 while the service
        // stops.
        if (s.stopped) return reply(FunctionResponse::error(503, "The AI service is stopping"));
        // Only POST is accepted; other methods get 405 before the body is read.
        if (call.method != "POST") return reply(FunctionResponse::error(405, "Use POST"));
        if (!call.body.is_object())
            return reply(FunctionResponse::error(400, "The request body must be a JSON object"));
        // Step 2: images never reach the analyst; what is left must fit the cap.
        json::value body = call.body;
        // `strip_images` works on a copy of the body and returns how many fields it removed; only
        // that count is logged.
        if (const auto removed = strip_images(body))
            log::info("[Analyst] {}: left {} image field(s) out of the request", name, removed);
        // Measured on the serialised body after images are removed. The message gives the cap in
        // whole KB: a cap of 262144 bytes shows as 256 KB.
        if (json::serialize(body).size() > s.options.max_request_bytes)
            return reply(FunctionResponse::error(
                413,
                fmt::format("The request is too large to analyse (at most {} KB of figures once images are left out)",
                            s.options.max_request_bytes / 1024)));
        // Step 3: the user's allowance for this function.
        const std::string who = call.caller.signed_in() ? call.caller.user_id : std::string("service");
        // Allowances are kept per caller and per function ("<user id>/analyze-macro"), so using
        // one function does not spend another's. All service callers share the key "service".
        if (!s.limiter.allow(who + "/" + std::string(name), s.clock.steady())) {
            log::info("[Analyst] {}: rate limit reached for a user", name);
            return reply(FunctionResponse::error(429, rate_limit_message));
        }
        // The body passes on already checked, stripped of images and within the size cap.
        work(s, call, std::move(body), std::move(reply));
    });
}

}  // namespace

// The log line says at start whether answers come from the configured model or from the built-in
// analyst.
AiFunctions::AiFunctions(Backend& backend, AiOptions options) : backend_(backend) {
    if (options.model.configured())
        log::info("[Analyst] AI functions answer from the model \"{}\" at {}", options.model.model, options.model.url);
    else
        log::info("[Analyst] AI functions answer from the built-in analyst (no model configured)");
    // Created before any registration, because every closure takes its own reference to it.
    state_ = std::make_shared<detail::AiState>(backend.loop(), std::move(options));
    auto& r = backend.functions();
    // Lambdas without captures convert to the `Work` function pointer; the two chats differ only
    // in the `crypto` flag.
    add_function(r, state_, "analyze-btc", [](State& s, const FunctionCall& c, json::value b, Reply reply) {
        market_chat(s, c, std::move(b), std::move(reply), true);
    });
    add_function(r, state_, "analyze-stock", [](State& s, const FunctionCall& c, json::value b, Reply reply) {
        market_chat(s, c, std::move(b), std::move(reply), false);
    });
    add_function(r, state_, "analyze-trades", analyze_trades);
    add_function(r, state_, "analyze-macro", analyze_macro);
    add_function(r, state_, "ai-decision-intelligence", decision_intelligence);
    add_function(r, state_, "analyze-fundamentals", analyze_fundamentals);
    add_function(r, state_, "compare-tickers", compare_tickers);
    add_function(r, state_, "analyze-tickers", analyze_tickers);
}

// Stops the state before the registry closures can outlive this object.
AiFunctions::~AiFunctions() { stop(); }

// Does nothing a second time, or when there is no state.
void AiFunctions::stop() {
    if (!state_ || state_->stopped) return;
    // The lambda takes its own reference to the state, so it can run on the loop without depending
    // on this object's members.
    auto shut = [state = state_] {
        state->stopped = true;
        state->analyst.shut_down();
    };
    // The model's client lives on the backend's loop: end it there while the loop runs.
    if (backend_.port() != 0)
        backend_.run_on_loop([&](BackendContext&) { shut(); });
    else
        shut();
}

// The same list as `function_names`, not one built from the registry.
const std::vector<std::string_view>& AiFunctions::names() { return function_names; }

}  // namespace zv::backend::analyst
