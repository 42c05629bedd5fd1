/*
 * Serves the "manage-trades" function. A signed-in caller sends an action (list, get, create,
 * update, delete or import) and gets JSON back, and every query is limited to the caller's
 * user_id. Rows are read by position through row_columns into a StoredTrade, and written by name
 * through column_value, which turns the record into bound values for both insert and update. New
 * trades pass through prepare_new: wire fields applied, derived figures computed, trade checked.
 * Update refuses concurrent edits through expectedUpdatedAt and a conditional UPDATE, and each
 * committed change is published after its transaction ends.
 */
#include "backend/journal/manage_trades.hpp"

#include "analytics/journal/time.hpp"
#include "wire/journal/trade_wire.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace zv::backend::journal {

namespace json = boost::json;
namespace aj = analytics::journal;
using Reply = FunctionRegistry::Reply;
using namespace wire::journal;

namespace {

constexpr std::string_view not_signed_in = "User not authenticated";
constexpr std::string_view not_found = "Trade not found";
// Import answers 413 to a longer list before reading any row.
constexpr std::size_t max_import_rows = 50'000;

// The columns read back, in this order; the images only when asked for.
constexpr std::string_view row_columns =
    "id, user_id, ticker, asset_type, direction, entry_price, exit_price, entry_date, exit_date, position_size, "
    "r_multiple, pnl_percent, pnl_dollar, timeframe, strategy_tag, outcome, pre_trade_plan, post_trade_review, "
    "execution_tag, trade_screenshots, why_trade, what_saw, entry_rationale, exit_rationale, what_right, what_wrong, "
    "emotional_state, discipline_score, probability_at_entry, risk_score_at_entry, market_regime_at_entry, "
    "sector_alignment, volatility_regime, ai_summary, created_at, updated_at, screenshot_count";

// A stored trade with what the record does not model.
struct StoredTrade {
    Trade trade;
    std::string user_id;
    // Kept as raw JSON rather than modelled in Trade, and sent back as stored under
    // trade_screenshots.
    json::value trade_screenshots = json::array{};
};

// A NULL column becomes nullopt rather than the 0.0 that sqlite3_column_double would give.
std::optional<double> opt_real(const Statement& st, int i) {
    return st.is_null(i) ? std::nullopt : std::optional<double>(st.real(i));
}

// A parse failure returns fallback, so a corrupt stored JSON column becomes null or an empty list
// instead of failing the read.
json::value parse_or(const std::string& text, json::value fallback) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return ec ? fallback : v;
}

// An unparseable timestamp becomes a default-constructed Instant rather than an error.
aj::Instant instant_of(const std::string& text) { return aj::parse_iso_instant(text).value_or(aj::Instant{}); }

// Indexes follow row_columns exactly: id is 0 and screenshot_count is 36. The screenshots column,
// appended only when with_images, is 37, so a column added to row_columns shifts these reads.
StoredTrade read_stored(const Statement& st, bool with_images) {
    StoredTrade s;
    Trade& t = s.trade;
    t.id = st.text(0);
    s.user_id = st.text(1);
    t.ticker = st.text(2);
    t.asset_type = st.text(3);
    // An unknown stored direction falls back to long, and an unknown outcome below falls back to
    // open.
    t.direction = aj::parse_direction(st.text(4)).value_or(aj::Direction::long_trade);
    t.entry_price = st.real(5);
    t.exit_price = opt_real(st, 6);
    t.entry_date = instant_of(st.text(7));
    if (!st.is_null(8)) t.exit_date = instant_of(st.text(8));
    t.position_size = st.real(9);
    t.r_multiple = opt_real(st, 10);
    t.pnl_percent = opt_real(st, 11);
    t.pnl_dollar = opt_real(st, 12);
    t.timeframe = st.text(13);
    t.strategy_tag = st.text(14);
    t.outcome = aj::parse_outcome(st.text(15)).value_or(aj::Outcome::open);
    // The plan and review columns are gathered into a small wire object and passed through
    // apply_wire_fields, so they are decoded the same way as client input. Its problems are
    // ignored here.
    json::object nested;
    if (!st.is_null(16)) nested["pre_trade_plan"] = parse_or(st.text(16), nullptr);
    if (!st.is_null(17)) nested["post_trade_review"] = parse_or(st.text(17), nullptr);
    if (!nested.empty()) {
        (void)apply_wire_fields(t, nested);
        // planned_r_multiple is then set from the stored plan's plannedRMultiple number.
        if (t.pre_trade_plan)
            t.pre_trade_plan->planned_r_multiple =
                base::json_number(nested["pre_trade_plan"], "plannedRMultiple");
    }
    t.execution_tag = st.text(18);
    s.trade_screenshots = parse_or(st.text(19), json::array{});
    // The count follows the stored list; a value that is not an array counts as zero.
    t.trade_screenshot_count = s.trade_screenshots.is_array() ? s.trade_screenshots.get_array().size() : 0;
    t.why_trade = st.text(20);
    t.what_saw = st.text(21);
    t.entry_rationale = st.text(22);
    t.exit_rationale = st.text(23);
    t.what_right = st.text(24);
    t.what_wrong = st.text(25);
    t.emotional_state = st.text(26);
    t.discipline_score = static_cast<int>(st.integer(27));
    t.probability_at_entry = opt_real(st, 28);
    t.risk_score_at_entry = opt_real(st, 29);
    t.market_regime_at_entry = st.text(30);
    t.sector_alignment = opt_real(st, 31);
    t.volatility_regime = st.text(32);
    if (!st.is_null(33)) t.ai_summary = st.text(33);
    t.created_at = instant_of(st.text(34));
    t.updated_at = instant_of(st.text(35));
    // Taken from the table rather than from the images, so list answers carry a count without
    // loading the screenshots column.
    t.screenshot_count = static_cast<std::size_t>(st.integer(36));
    if (with_images) {
        const json::value images = parse_or(st.text(37), json::array{});
        if (images.is_array())
            for (const auto& i : images.get_array())
                if (i.is_string()) t.screenshots.emplace_back(i.get_string());
    }
    return s;
}

// trade_screenshots is added after trade_to_wire, so the stored JSON goes out as it was kept.
json::object wire_of(const StoredTrade& s, WireImages images) {
    json::object o = trade_to_wire(s.trade, images, s.user_id);
    o["trade_screenshots"] = s.trade_screenshots;
    return o;
}

Value real_or_null(const std::optional<double>& v) { return v ? Value(*v) : Value(nullptr); }
// An empty text is stored as NULL. This serves the two regime readings that prepare_new clears
// when none was given.
Value text_or_null(const std::string& v) { return v.empty() ? Value(nullptr) : Value(v); }

// The stored value of one written column.
Value column_value(const StoredTrade& s, std::string_view c) {
    const Trade& t = s.trade;
    // Built once, on the first call; std::less<> lets a string_view column name be looked up
    // without building a key. Dates are written as ISO text and empty optionals as NULL. The plan,
    // review, trade_screenshots and images are written as serialized JSON text.
    static const std::map<std::string_view, std::function<Value(const StoredTrade&)>, std::less<>> getters = {
        {"ticker", [](const StoredTrade& s) { return Value(s.trade.ticker); }},
        {"asset_type", [](const StoredTrade& s) { return Value(s.trade.asset_type); }},
        {"direction", [](const StoredTrade& s) { return Value(std::string(aj::to_string(s.trade.direction))); }},
        {"entry_price", [](const StoredTrade& s) { return Value(s.trade.entry_price); }},
        {"exit_price", [](const StoredTrade& s) { return real_or_null(s.trade.exit_price); }},
        {"entry_date", [](const StoredTrade& s) { return Value(aj::format_iso_instant(s.trade.entry_date)); }},
        {"exit_date",
         [](const StoredTrade& s) {
             return s.trade.exit_date ? Value(aj::format_iso_instant(*s.trade.exit_date)) : Value(nullptr);
         }},
        {"position_size", [](const StoredTrade& s) { return Value(s.trade.position_size); }},
        {"r_multiple", [](const StoredTrade& s) { return real_or_null(s.trade.r_multiple); }},
        {"pnl_percent", [](const StoredTrade& s) { return real_or_null(s.trade.pnl_percent); }},
        {"pnl_dollar", [](const StoredTrade& s) { return real_or_null(s.trade.pnl_dollar); }},
        {"timeframe", [](const StoredTrade& s) { return Value(s.trade.timeframe); }},
        {"strategy_tag", [](const StoredTrade& s) { return Value(s.trade.strategy_tag); }},
        {"outcome", [](const StoredTrade& s) { return Value(std::string(aj::to_string(s.trade.outcome))); }},
        {"pre_trade_plan",
         [](const StoredTrade& s) {
             return s.trade.pre_trade_plan ? Value(json::serialize(plan_to_json(*s.trade.pre_trade_plan)))
                                           : Value(nullptr);
         }},
        {"post_trade_review",
         [](const StoredTrade& s) {
             return s.trade.post_trade_review ? Value(json::serialize(review_to_json(*s.trade.post_trade_review)))
                                              : Value(nullptr);
         }},
        {"execution_tag", [](const StoredTrade& s) { return Value(s.trade.execution_tag); }},
        {"trade_screenshots", [](const StoredTrade& s) { return Value(json::serialize(s.trade_screenshots)); }},
        {"why_trade", [](const StoredTrade& s) { return Value(s.trade.why_trade); }},
        {"what_saw", [](const StoredTrade& s) { return Value(s.trade.what_saw); }},
        {"entry_rationale", [](const StoredTrade& s) { return Value(s.trade.entry_rationale); }},
        {"exit_rationale", [](const StoredTrade& s) { return Value(s.trade.exit_rationale); }},
        {"what_right", [](const StoredTrade& s) { return Value(s.trade.what_right); }},
        {"what_wrong", [](const StoredTrade& s) { return Value(s.trade.what_wrong); }},
        {"emotional_state", [](const StoredTrade& s) { return Value(s.trade.emotional_state); }},
        {"discipline_score", [](const StoredTrade& s) { return Value(std::int64_t{s.trade.discipline_score}); }},
        {"probability_at_entry", [](const StoredTrade& s) { return real_or_null(s.trade.probability_at_entry); }},
        {"risk_score_at_entry", [](const StoredTrade& s) { return real_or_null(s.trade.risk_score_at_entry); }},
        {"market_regime_at_entry", [](const StoredTrade& s) { return text_or_null(s.trade.market_regime_at_entry); }},
        {"sector_alignment", [](const StoredTrade& s) { return real_or_null(s.trade.sector_alignment); }},
        {"volatility_regime", [](const StoredTrade& s) { return text_or_null(s.trade.volatility_regime); }},
        {"ai_summary",
         [](const StoredTrade& s) { return s.trade.ai_summary ? Value(*s.trade.ai_summary) : Value(nullptr); }},
        {"screenshots",
         [](const StoredTrade& s) {
             json::array list;
             for (const auto& i : s.trade.screenshots) list.emplace_back(i);
             return Value(json::serialize(list));
         }},
        {"created_at", [](const StoredTrade& s) { return Value(aj::format_iso_instant(s.trade.created_at)); }},
        {"updated_at", [](const StoredTrade& s) { return Value(aj::format_iso_instant(s.trade.updated_at)); }},
    };
    (void)t;
    auto it = getters.find(c);
    // A name with no getter, id among them, yields NULL.
    return it == getters.end() ? Value(nullptr) : it->second(s);
}

// Placeholder order after user_id: 36 names give 37 parameters. id comes last and insert_with
// binds it from the trade directly.
constexpr std::array<std::string_view, 36> insert_columns = {
    "ticker", "asset_type", "direction", "entry_price", "exit_price", "entry_date", "exit_date", "position_size",
    "r_multiple", "pnl_percent", "pnl_dollar", "timeframe", "strategy_tag", "outcome", "pre_trade_plan",
    "post_trade_review", "execution_tag", "trade_screenshots", "why_trade", "what_saw", "entry_rationale",
    "exit_rationale", "what_right", "what_wrong", "emotional_state", "discipline_score", "probability_at_entry",
    "risk_score_at_entry", "market_regime_at_entry", "sector_alignment", "volatility_regime", "ai_summary",
    "screenshots", "created_at", "updated_at", "id"};

// The derived figures, from what the user gave.
void derive(Trade& t) {
    // Runs on every create, import row and update, so the derived figures and the execution tag
    // are recomputed from the user's fields each time.
    aj::apply_results(t);
    t.execution_tag = aj::execution_tag(t.post_trade_review, t.outcome);
}

// Problems as the answer lists them.
json::array problems_json(const std::vector<FieldProblem>& problems, std::optional<std::size_t> index = {}) {
    json::array out;
    for (const auto& p : problems) {
        json::object o{{"field", p.field}, {"message", p.message}};
        if (index) o["index"] = *index;
        out.push_back(std::move(o));
    }
    return out;
}

// The first problem's message becomes the headline error, so callers pass a non-empty list.
FunctionResponse invalid(const std::vector<FieldProblem>& problems) {
    return FunctionResponse::json(
        400, json::object{{"error", problems.front().message}, {"problems", problems_json(problems)}});
}

class TradeFunctions {
public:
    explicit TradeFunctions(BackendContext& ctx) : ctx_(ctx) {}

    // Checked in order: a signed-out caller gets 401 before the body is read, and a non-object
    // body gets 400. A missing action reads as empty and gets the unknown-action answer.
    void handle(const FunctionCall& call, const Reply& reply) {
        if (!call.caller.signed_in()) return reply(FunctionResponse::error(401, not_signed_in));
        if (!call.body.is_object()) return reply(FunctionResponse::error(400, "Expected a JSON object with an action"));
        const json::object& body = call.body.get_object();
        const std::string action = base::json_text(body, "action").value_or("");
        const std::string& user = call.caller.user_id;
        FunctionResponse res;
        if (action == "list")
            res = list(user);
        else if (action == "get")
            res = get(user, base::json_text(body, "tradeId").value_or(""));
        else if (action == "create")
            res = create(user, body);
        else if (action == "update")
            res = update(user, body);
        else if (action == "delete")
            res = remove(user, base::json_text(body, "tradeId").value_or(""));
        else if (action == "import")
            res = import(user, body);
        else
            res = FunctionResponse::error(400, "Unknown action \"" + action + "\": use list, get, create, update, "
                                                                              "delete or import");
        reply(std::move(res));
    }

private:
    // Reads the context clock through its timestamp text, using the same parse as stored rows.
    aj::Instant now() const { return instant_of(timestamp(ctx_.clock)); }

    // Both id and user_id must match, so another user's trade looks the same as a missing one. A
    // missing row is an empty optional, which is not an error.
    Result<std::optional<StoredTrade>> find(const std::string& user, const std::string& id, bool with_images) {
        const std::string sql = "SELECT " + std::string(row_columns) + (with_images ? ", screenshots" : "") +
                                " FROM trades WHERE id = ? AND user_id = ?";
        auto st = ctx_.db.prepare(sql);
        if (!st) return st.error();
        st->bind(1, id).bind(2, user);
        auto row = st->step();
        if (!row) return row.error();
        if (!*row) return std::optional<StoredTrade>{};
        return std::optional<StoredTrade>{read_stored(*st, with_images)};
    }

    // The database message is both logged and sent to the client.
    FunctionResponse failed(const Error& e, std::string_view what) {
        log::error("[Trades] {} failed: {}", what, e.message);
        return FunctionResponse::error(500, "The trade could not be saved: " + e.message);
    }

    // Records go out with WireImages::count, so subscribers get a screenshot count, not the
    // images.
    void publish(std::string type, const StoredTrade* now, const StoredTrade* before) {
        TableChange c{.table = "trades", .type = std::move(type)};
        if (now) c.record = wire_of(*now, WireImages::count);
        if (before) c.old_record = wire_of(*before, WireImages::count);
        ctx_.publish(c);
    }

    // Newest entry first; created_at and then id break ties, so the order is the same on every
    // call.
    FunctionResponse list(const std::string& user) {
        auto st = ctx_.db.prepare("SELECT " + std::string(row_columns) +
                                  " FROM trades WHERE user_id = ? ORDER BY entry_date DESC, created_at DESC, id");
        if (!st) return failed(st.error(), "Listing trades");
        st->bind(1, user);
        json::array trades;
        for (;;) {
            auto row = st->step();
            if (!row) return failed(row.error(), "Listing trades");
            if (!*row) break;
            trades.push_back(wire_of(read_stored(*st, false), WireImages::count));
        }
        return FunctionResponse::json(200, json::object{{"trades", std::move(trades)}});
    }

    FunctionResponse get(const std::string& user, const std::string& id) {
        auto found = find(user, id, true);
        if (!found) return failed(found.error(), "Reading a trade");
        if (!*found) return FunctionResponse::error(404, not_found);
        return FunctionResponse::json(200, json::object{{"trade", wire_of(**found, WireImages::include)}});
    }

    // A new trade from its wire fields: read, derived, checked.
    std::variant<StoredTrade, std::vector<FieldProblem>> prepare_new(const std::string& user, const json::value& v,
                                                                      bool keep_identity) {
        // A value that is not an object is reported as a single problem under the field "trade".
        if (!v.is_object()) return std::vector<FieldProblem>{{"trade", "Expected the trade as an object"}};
        const json::object& fields = v.get_object();
        StoredTrade s{.user_id = user};
        Trade& t = s.trade;
        // Cleared before the wire fields apply, so a regime reading stays empty (stored NULL)
        // unless the client sent one.
        t.market_regime_at_entry.clear();  // unknown unless a reading was given
        t.volatility_regime.clear();
        auto problems = apply_wire_fields(t, fields);
        // Each absent required field gets its own problem, unless apply_wire_fields already
        // reported that field, so no field is listed twice.
        for (std::string_view required : {"ticker", "entry_price", "entry_date", "position_size"})
            if (!fields.contains(required) &&
                std::none_of(problems.begin(), problems.end(), [&](const auto& p) { return p.field == required; }))
                problems.push_back({std::string(required), required == "ticker"        ? "Ticker is required"
                                                           : required == "entry_price" ? "Entry price must be above 0"
                                                           : required == "entry_date"  ? "Entry date is required"
                                                                                       : "Position size must be above 0"});
        // A trade_screenshots value that is not an array leaves the empty list here, while update
        // reports it as a problem.
        if (const auto* ts = fields.if_contains("trade_screenshots"); ts && ts->is_array())
            s.trade_screenshots = *ts;
        derive(t);
        // check_trade runs only when the fields themselves were clean, so its problems never mix
        // with parse problems.
        if (problems.empty()) problems = aj::check_trade(t);
        if (!problems.empty()) return problems;
        const aj::Instant stamp = now();
        t.created_at = t.updated_at = stamp;
        if (keep_identity) {
            // An imported row keeps its identity and times, so a file read back changes nothing.
            t.id = base::json_text(fields, "id").value_or("");
            if (auto c = aj::parse_iso_instant(base::json_text(fields, "created_at").value_or(""))) t.created_at = *c;
            if (auto u = aj::parse_iso_instant(base::json_text(fields, "updated_at").value_or(""))) t.updated_at = *u;
        }
        // Also covers an import row that sent no id.
        if (t.id.empty()) t.id = new_uuid(ctx_.random);
        return s;
    }

    // Example: user_id plus the 36 insert_columns give 37 column names and 37 question marks.
    Result<Statement> prepare_insert() {
        std::string sql = "INSERT INTO trades (user_id";
        for (auto c : insert_columns) sql += ", " + std::string(c);
        sql += ") VALUES (?";
        for (std::size_t i = 0; i < insert_columns.size(); ++i) sql += ", ?";
        sql += ")";
        return ctx_.db.prepare(sql);
    }

    // reset clears the previous row's bindings, so one prepared insert serves every import row.
    // Parameter 1 is user_id and insert_columns follow from 2. id is bound from the trade because
    // column_value has no getter for it.
    static Result<void> insert_with(Statement& st, const StoredTrade& s) {
        st.reset();
        st.bind(1, s.user_id);
        int i = 2;
        for (auto c : insert_columns) st.bind(i++, c == "id" ? Value(s.trade.id) : column_value(s, c));
        return st.run();
    }

    Result<void> insert(const StoredTrade& s) {
        auto st = prepare_insert();
        if (!st) return st.error();
        return insert_with(*st, s);
    }

    FunctionResponse create(const std::string& user, const json::object& body) {
        const json::value* v = body.if_contains("trade");
        auto prepared = prepare_new(user, v ? *v : json::value(nullptr), false);
        if (auto* p = std::get_if<std::vector<FieldProblem>>(&prepared)) return invalid(*p);
        StoredTrade& s = std::get<StoredTrade>(prepared);
        // The single insert runs in its own transaction, and the change is published only after it
        // commits.
        if (auto r = ctx_.db.transaction([&] { return insert(s); }); !r) return failed(r.error(), "Saving a trade");
        // Set from the images just stored, so the answer and the published record carry the right
        // count.
        s.trade.screenshot_count = s.trade.screenshots.size();
        publish("INSERT", &s, nullptr);
        return FunctionResponse::json(200, json::object{{"trade", wire_of(s, WireImages::count)}});
    }

    FunctionResponse update(const std::string& user, const json::object& body) {
        const std::string id = base::json_text(body, "tradeId").value_or("");
        const json::value* updates = body.if_contains("updates");
        if (!updates || !updates->is_object())
            return FunctionResponse::error(400, "Expected updates as an object of the changed columns");
        // Must parse as an ISO instant; it is compared below with the stored updated_at.
        const auto expected = aj::parse_iso_instant(base::json_text(body, "expectedUpdatedAt").value_or(""));
        if (!expected)
            return FunctionResponse::error(
                400, "Expected expectedUpdatedAt: the updated_at of the trade as it was read before the change");
        const json::object& fields = updates->get_object();
        FunctionResponse answer;
        std::optional<StoredTrade> before, after;
        // Steps, in one transaction: read the owner's row, refuse a stale edit, merge the sent
        // columns, check the whole trade, write the sent and derived columns.
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto found = find(user, id, false);
            if (!found) return found.error();
            // Each refusal sets answer and returns an error so the transaction rolls back. The
            // status on that error only marks the cause.
            if (!*found) {
                answer = FunctionResponse::error(404, not_found);
                return fail("not found", 404);
            }
            before = **found;
            // Example: a client that read updated_at 10:00:00.000 after another edit stamped
            // 10:00:05.000 gets 409 and has to read the trade again.
            if (before->trade.updated_at != *expected) {
                answer = FunctionResponse::error(409, stale_trade_message);
                return fail("stale", 409);
            }
            StoredTrade s = *before;
            // Only the sent fields change; every other field keeps its stored value.
            auto problems = apply_wire_fields(s.trade, fields);
            if (const auto* ts = fields.if_contains("trade_screenshots")) {
                if (ts->is_array())
                    s.trade_screenshots = *ts;
                else
                    problems.push_back({"trade_screenshots", "trade_screenshots must be a list"});
            }
            derive(s.trade);
            if (problems.empty()) problems = aj::check_trade(s.trade);
            if (!problems.empty()) {
                answer = invalid(problems);
                return fail("invalid", 400);
            }
            // The new version is always later than the one it replaces.
            s.trade.updated_at = std::max(now(), before->trade.updated_at + std::chrono::milliseconds{1});
            // Only the columns the client sent are written, plus the derived ones, which can
            // change whenever their inputs do.
            std::vector<std::string> columns = written_columns(fields);
            for (std::string_view derived : {"r_multiple", "pnl_percent", "pnl_dollar", "outcome", "execution_tag"})
                if (std::find(columns.begin(), columns.end(), derived) == columns.end()) columns.emplace_back(derived);
            if (s.trade.pre_trade_plan &&
                std::find(columns.begin(), columns.end(), "pre_trade_plan") == columns.end())
                columns.emplace_back("pre_trade_plan");  // its planned R follows the entry
            std::string sql = "UPDATE trades SET updated_at = ?";
            for (const auto& c : columns) sql += ", " + c + " = ?";
            // Matching the old updated_at repeats the staleness test inside the write itself.
            sql += " WHERE id = ? AND user_id = ? AND updated_at = ?";
            auto st = ctx_.db.prepare(sql);
            if (!st) return st.error();
            int i = 1;
            st->bind(i++, aj::format_iso_instant(s.trade.updated_at));
            for (const auto& c : columns) st->bind(i++, column_value(s, c));
            st->bind(i, id).bind(i + 1, user).bind(i + 2, aj::format_iso_instant(before->trade.updated_at));
            if (auto r = st->run(); !r) return r;
            // No changed row means the row changed after it was read, answered as stale like the
            // check above.
            if (ctx_.db.changes() != 1) {
                answer = FunctionResponse::error(409, stale_trade_message);
                return fail("stale", 409);
            }
            // The count is recomputed only when new images were sent; otherwise the stored count
            // stands.
            if (fields.contains("screenshots")) s.trade.screenshot_count = s.trade.screenshots.size();
            after = std::move(s);
            return {};
        });
        if (!done) {
            // answer keeps status 200 only when the failure came from the database rather than
            // from a refusal set inside the transaction.
            if (answer.status != 200) return answer;
            return failed(done.error(), "Updating a trade");
        }
        // Published after the commit, with the row as it was before and after the edit.
        publish("UPDATE", &*after, &*before);
        return FunctionResponse::json(200, json::object{{"trade", wire_of(*after, WireImages::count)}});
    }

    FunctionResponse remove(const std::string& user, const std::string& id) {
        std::optional<StoredTrade> gone;
        bool missing = false;
        // The read and the delete share one transaction, so the published old record is the row
        // that was deleted.
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto found = find(user, id, false);
            if (!found) return found.error();
            if (!*found) {
                missing = true;
                return {};
            }
            auto st = ctx_.db.prepare("DELETE FROM trades WHERE id = ? AND user_id = ?");
            if (!st) return st.error();
            st->bind(1, id).bind(2, user);
            if (auto r = st->run(); !r) return r;
            gone = std::move(**found);
            return {};
        });
        if (!done) return failed(done.error(), "Deleting a trade");
        // A missing trade commits an empty transaction and answers 404.
        if (missing) return FunctionResponse::error(404, not_found);
        publish("DELETE", nullptr, &*gone);
        return FunctionResponse::json(200, json::object{});
    }

    // Rows already kept: the same id of this user, or the same trade by content (ticker,
    // direction, entry and exit times and prices, size), which is how a broker's file read
    // twice is recognised.
    struct ImportStatements {
        // Prepared once per import and reused for every row through reset.
        Statement by_id, same, insert;
    };

    Result<ImportStatements> prepare_import() {
        auto by_id = ctx_.db.prepare("SELECT user_id FROM trades WHERE id = ?");
        if (!by_id) return by_id.error();
        // IS rather than = makes NULL match NULL, so an open trade with no exit date or price is
        // still recognised when imported twice.
        auto same = ctx_.db.prepare(
            "SELECT 1 FROM trades WHERE user_id = ? AND entry_date = ? AND ticker = ? AND direction = ? AND "
            "entry_price = ? AND position_size = ? AND exit_date IS ? AND exit_price IS ? LIMIT 1");
        if (!same) return same.error();
        auto ins = prepare_insert();
        if (!ins) return ins.error();
        return ImportStatements{std::move(*by_id), std::move(*same), std::move(*ins)};
    }

    // id_taken reports whether the id exists under any user. Example: the caller's own id means
    // kept. Another user's id sets id_taken, and the content test decides; if that finds no match,
    // the row is inserted under a fresh id.
    static Result<bool> already_kept(ImportStatements& sts, const StoredTrade& s, bool& id_taken) {
        Statement* by_id = &sts.by_id;
        by_id->reset();
        by_id->bind(1, s.trade.id);
        auto row = by_id->step();
        if (!row) return row.error();
        id_taken = *row;
        if (*row && by_id->text(0) == s.user_id) return true;
        Statement* same = &sts.same;
        same->reset();
        // Bound through column_value so dates, direction and numbers are compared in the form they
        // were stored in.
        same->bind(1, s.user_id)
            .bind(2, column_value(s, "entry_date"))
            .bind(3, s.trade.ticker)
            .bind(4, column_value(s, "direction"))
            .bind(5, column_value(s, "entry_price"))
            .bind(6, column_value(s, "position_size"))
            .bind(7, column_value(s, "exit_date"))
            .bind(8, column_value(s, "exit_price"));
        auto found = same->step();
        if (!found) return found.error();
        const bool kept = *found;
        // Reset straight away so the statement holds no open read between rows.
        same->reset();
        return kept;
    }

    FunctionResponse import(const std::string& user, const json::object& body) {
        const json::value* rows = body.if_contains("trades");
        if (!rows || !rows->is_array()) return FunctionResponse::error(400, "Expected trades as a list");
        // Checked before any row is parsed.
        if (rows->get_array().size() > max_import_rows)
            return FunctionResponse::error(413, "At most 50000 trades can be imported at once");
        // 1. Every row read and checked; any problem refuses the whole file.
        std::vector<StoredTrade> ready;
        json::array problems;
        // Rows are still checked after a failure, so the answer lists every problem with its row
        // index.
        for (std::size_t i = 0; i < rows->get_array().size(); ++i) {
            auto prepared = prepare_new(user, rows->get_array()[i], true);
            if (auto* p = std::get_if<std::vector<FieldProblem>>(&prepared)) {
                for (auto& item : problems_json(*p, i)) problems.push_back(std::move(item));
                continue;
            }
            ready.push_back(std::move(std::get<StoredTrade>(prepared)));
        }
        if (!problems.empty())
            return FunctionResponse::json(
                400, json::object{{"error", "Nothing was imported: " + std::to_string(problems.size()) +
                                                " problem(s) in the rows"},
                                  {"problems", std::move(problems)}});
        // 2. All rows in one transaction, those already kept left out.
        std::vector<const StoredTrade*> added;
        // Any insert failure rolls back the whole import, and nothing is published until the
        // transaction commits.
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto sts = prepare_import();
            if (!sts) return sts.error();
            for (auto& s : ready) {
                bool id_taken = false;
                // Rows inserted earlier in this transaction are visible to these lookups, so a row
                // repeated within the same file is skipped too.
                auto kept = already_kept(*sts, s, id_taken);
                if (!kept) return kept.error();
                if (*kept) continue;
                if (id_taken) s.trade.id = new_uuid(ctx_.random);  // another account's id
                if (auto r = insert_with(sts->insert, s); !r) return r;
                // These pointers into ready stay valid because ready no longer grows.
                added.push_back(&s);
            }
            return {};
        });
        if (!done) return failed(done.error(), "Importing trades");
        json::array ids;
        for (const StoredTrade* s : added) {
            ids.emplace_back(s->trade.id);
            publish("INSERT", s, nullptr);
        }
        // Example: 10 rows with 3 already kept answer imported 7 and skipped 3, with the 7 ids in
        // input order.
        return FunctionResponse::json(200, json::object{{"imported", added.size()},
                                                        {"skipped", ready.size() - added.size()},
                                                        {"ids", std::move(ids)}});
    }

    BackendContext& ctx_;
};

}  // namespace

void add_trade_functions(BackendContext& ctx) {
    // The lambda holds the shared_ptr, so TradeFunctions lives as long as the registry keeps the
    // handler.
    auto functions = std::make_shared<TradeFunctions>(ctx);
    ctx.functions.add("manage-trades", [functions](const FunctionCall& call, Reply reply) {
        functions->handle(call, reply);
    });
}

}  // namespace zv::backend::journal
