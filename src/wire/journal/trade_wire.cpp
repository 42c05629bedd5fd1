/*
 * Moves journal trades between the typed Trade record and their snake_case JSON row, and checks
 * screenshot data URLs. trade_to_wire writes each column, with the plan and the review nested
 * through plan_to_json and review_to_json. apply_wire_fields reads only the columns present,
 * through the same column tables that written_columns consults. It gathers one FieldProblem per
 * bad field instead of stopping, and leaves that field as it was. trade_from_row passes a stored
 * row, minus its screenshots, through apply_wire_fields, then copies in the server-set figures,
 * id, times and images without checking them again. check_image chains decode_base64 and
 * image_type to validate one image and relabel it.
 */
#include "wire/journal/trade_wire.hpp"

#include "analytics/journal/time.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zv::wire::journal {

namespace json = boost::json;
namespace aj = analytics::journal;

namespace {

// An empty optional becomes JSON null, so the column is still present in the row rather than left
// out.
json::value optional_number(const std::optional<double>& v) { return v ? json::value(*v) : json::value(nullptr); }

// Text fields the user writes, by wire column.
struct TextField {
    std::string_view column;
    // Pointer to the Trade member the column fills, so one loop in apply_wire_fields and the
    // lookup in written_columns share this single list.
    std::string Trade::*member;
};
// The eleven free-text columns, filled from JSON strings in apply_wire_fields and recognised by
// written_columns.
constexpr std::array<TextField, 11> text_fields = {{
    {"asset_type", &Trade::asset_type},
    {"timeframe", &Trade::timeframe},
    {"strategy_tag", &Trade::strategy_tag},
    {"why_trade", &Trade::why_trade},
    {"what_saw", &Trade::what_saw},
    {"entry_rationale", &Trade::entry_rationale},
    {"exit_rationale", &Trade::exit_rationale},
    {"what_right", &Trade::what_right},
    {"what_wrong", &Trade::what_wrong},
    {"emotional_state", &Trade::emotional_state},
    {"market_regime_at_entry", &Trade::market_regime_at_entry},
}};

// Pairs a column with an optional numeric Trade member; these are read through read_number, so
// null or blank text clears the member.
struct NumberField {
    std::string_view column;
    std::optional<double> Trade::*member;
};
constexpr std::array<NumberField, 4> optional_number_fields = {{
    {"exit_price", &Trade::exit_price},
    {"probability_at_entry", &Trade::probability_at_entry},
    {"risk_score_at_entry", &Trade::risk_score_at_entry},
    {"sector_alignment", &Trade::sector_alignment},
}};

// Columns that apply_wire_fields reads with code of their own rather than through the tables
// above; they are listed here so that written_columns recognises them.
constexpr std::array<std::string_view, 9> other_fields = {"ticker",         "direction",       "entry_price",
                                                          "entry_date",     "exit_date",       "position_size",
                                                          "pre_trade_plan", "post_trade_review", "screenshots"};
// A second list of column names that written_columns accepts; it is searched exactly like
// other_fields.
constexpr std::array<std::string_view, 4> more_fields = {"discipline_score", "volatility_regime", "ai_summary",
                                                         "trade_screenshots"};

// A number given as a JSON number or as text holding one ("150.25"); null for JSON null.
enum class Read { absent_or_null, ok, bad };
// Three outcomes let callers tell a cleared value from a wrong one. "150.25" and 150.25 give ok;
// null and "   " give absent_or_null; "12abc", true, objects, infinities and NaN give bad.
Read read_number(const json::value& v, double& out) {
    if (v.is_null()) return Read::absent_or_null;
    if (v.is_number()) {
        out = v.to_number<double>();
        return std::isfinite(out) ? Read::ok : Read::bad;
    }
    if (v.is_string()) {
        std::string_view s = v.get_string();
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        // Only spaces are trimmed, not tabs; text that was nothing but spaces reads as a cleared
        // value, not as an error.
        if (s.empty()) return Read::absent_or_null;
        auto r = std::from_chars(s.data(), s.data() + s.size(), out);
        // The parse must consume the whole trimmed text, so "12abc" stops at the letter and is
        // bad. from_chars also accepts no leading "+" and no thousands separators.
        return r.ec == std::errc{} && r.ptr == s.data() + s.size() && std::isfinite(out) ? Read::ok : Read::bad;
    }
    // Booleans, arrays and objects are never read as numbers.
    return Read::bad;
}

// Builds a fresh plan from the object, so a plan sent as an object replaces the stored one whole:
// keys it omits take PreTradePlan's defaults, not earlier values. Problems go into the caller's
// list under a "pre_trade_plan." path, and a bad key keeps its default. plannedRMultiple is not
// read here.
std::optional<aj::PreTradePlan> read_plan(const json::object& o, std::vector<FieldProblem>& problems) {
    aj::PreTradePlan p;
    // A missing or null key keeps the default text; any non-string value is a problem.
    const auto text = [&](std::string_view key, std::string& into) {
        if (const auto* v = o.if_contains(key); v && !v->is_null()) {
            if (v->is_string())
                into = std::string(v->get_string());
            else
                problems.push_back({"pre_trade_plan." + std::string(key), std::string(key) + " must be text"});
        }
    };
    // A present key that reads as absent_or_null leaves the figure empty, and so does a missing
    // key, by never touching it.
    const auto number = [&](std::string_view key, std::optional<double>& into) {
        if (const auto* v = o.if_contains(key)) {
            double d = 0;
            switch (read_number(*v, d)) {
                case Read::ok:
                    into = d;
                    break;
                case Read::absent_or_null:
                    into.reset();
                    break;
                case Read::bad:
                    problems.push_back({"pre_trade_plan." + std::string(key), std::string(key) + " must be a number"});
            }
        }
    };
    // The value must be integral and under 1e9 in size so the cast to int stays in range: 4 and
    // "4" give 4, 3.5 gives a problem, and null keeps the default.
    const auto whole = [&](std::string_view key, int& into) {
        if (const auto* v = o.if_contains(key)) {
            double d = 0;
            const Read r = read_number(*v, d);
            if (r == Read::ok && d == std::floor(d) && std::abs(d) < 1e9)
                into = static_cast<int>(d);
            else if (r != Read::absent_or_null)
                problems.push_back(
                    {"pre_trade_plan." + std::string(key), std::string(key) + " must be a whole number"});
        }
    };
    text("thesis", p.thesis);
    text("marketRegime", p.market_regime);
    text("entryTrigger", p.entry_trigger);
    text("entryTriggerNotes", p.entry_trigger_notes);
    number("plannedStop", p.planned_stop);
    number("plannedTarget1", p.planned_target1);
    number("plannedTarget2", p.planned_target2);
    whole("confidenceLevel", p.confidence_level);
    whole("probabilityEstimate", p.probability_estimate);
    return p;
}

// Follows the same pattern as read_plan with text fields only, so a number or boolean sent for a
// review field is reported and that field keeps its default.
std::optional<aj::PostTradeReview> read_review(const json::object& o, std::vector<FieldProblem>& problems) {
    aj::PostTradeReview r;
    const auto text = [&](std::string_view key, std::string& into) {
        if (const auto* v = o.if_contains(key); v && !v->is_null()) {
            if (v->is_string())
                into = std::string(v->get_string());
            else
                problems.push_back({"post_trade_review." + std::string(key), std::string(key) + " must be text"});
        }
    };
    text("exitReason", r.exit_reason);
    text("executionQuality", r.execution_quality);
    text("followedPlan", r.followed_plan);
    text("emotionalStateDuring", r.emotional_state_during);
    text("whatWentRight", r.what_went_right);
    text("whatWentWrong", r.what_went_wrong);
    text("reviewNotes", r.review_notes);
    return r;
}

}  // namespace

// Any trailing '=' is dropped first, so padding is optional; an '=' anywhere else is not in the
// table and fails. Each character adds 6 bits, and a byte is emitted whenever 8 are pending. Four
// characters give 24 bits and 3 bytes; three give 18 bits and 2 bytes, with 2 bits dropped; two
// give 1 byte.
std::optional<std::string> decode_base64(std::string_view in) {
    // The lookup table is built once, on the first call; every byte outside the 64-character
    // standard alphabet maps to -1.
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    while (!in.empty() && in.back() == '=') in.remove_suffix(1);
    // A single leftover character holds only 6 bits, too few for a byte, so inputs of that length
    // are rejected.
    if (in.size() % 4 == 1) return std::nullopt;
    std::string out;
    // Three bytes per four characters is the exact size for full groups and an upper bound
    // otherwise.
    out.reserve(in.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        const int v = table[c];
        if (v < 0) return std::nullopt;
        // Bits shifted past bit 31 are lost, which does not matter here: at most 13 pending bits
        // exist, and only those are read back.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Emits the top 8 of the pending bits and keeps the remaining fewer than 8 for the
            // next character.
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

namespace {

// Identifies the image by each format's leading signature bytes, not by any declared type; an
// empty view means that no signature matched.
std::string_view image_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    // WebP is a RIFF container with "WEBP" at offset 8; the size check keeps substr(8, 4) within
    // the data.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return {};
}

}  // namespace

// Keys are the camelCase names read_plan uses, plus plannedRMultiple, which only trade_from_row
// reads back. Empty optional figures are written as null.
json::value plan_to_json(const aj::PreTradePlan& p) {
    return json::object{{"thesis", p.thesis},
                        {"marketRegime", p.market_regime},
                        {"entryTrigger", p.entry_trigger},
                        {"entryTriggerNotes", p.entry_trigger_notes},
                        {"plannedStop", optional_number(p.planned_stop)},
                        {"plannedTarget1", optional_number(p.planned_target1)},
                        {"plannedTarget2", optional_number(p.planned_target2)},
                        {"plannedRMultiple", optional_number(p.planned_r_multiple)},
                        {"confidenceLevel", p.confidence_level},
                        {"probabilityEstimate", p.probability_estimate}};
}

json::value review_to_json(const aj::PostTradeReview& r) {
    json::object o{{"exitReason", r.exit_reason},
                   {"executionQuality", r.execution_quality},
                   {"followedPlan", r.followed_plan},
                   {"emotionalStateDuring", r.emotional_state_during},
                   {"whatWentRight", r.what_went_right},
                   {"whatWentWrong", r.what_went_wrong}};
    // reviewNotes is left out when empty, while the other review fields are always written, even
    // as empty text.
    if (!r.review_notes.empty()) o["reviewNotes"] = r.review_notes;
    return o;
}

// user_id is added only when given, and screenshots only with WireImages::include. Every other
// column is always written, with null for empty optionals.
json::object trade_to_wire(const Trade& t, WireImages images, std::string_view user_id) {
    json::object o;
    o.reserve(40);
    o["id"] = t.id;
    if (!user_id.empty()) o["user_id"] = user_id;
    o["ticker"] = t.ticker;
    o["asset_type"] = t.asset_type;
    o["direction"] = aj::to_string(t.direction);
    o["entry_price"] = t.entry_price;
    o["exit_price"] = optional_number(t.exit_price);
    o["entry_date"] = aj::format_iso_instant(t.entry_date);
    // A missing exit date is sent as null; a present one is sent in the same ISO form as
    // entry_date.
    o["exit_date"] = t.exit_date ? json::value(aj::format_iso_instant(*t.exit_date)) : json::value(nullptr);
    o["position_size"] = t.position_size;
    o["r_multiple"] = optional_number(t.r_multiple);
    o["pnl_percent"] = optional_number(t.pnl_percent);
    o["pnl_dollar"] = optional_number(t.pnl_dollar);
    // The R multiple of a trade without a planned stop takes the risk as 5 % of the entry.
    o["r_multiple_assumed_risk"] = t.r_multiple.has_value() && aj::actual_r_multiple(t).assumed_risk;
    o["timeframe"] = t.timeframe;
    o["strategy_tag"] = t.strategy_tag;
    o["outcome"] = aj::to_string(t.outcome);
    o["pre_trade_plan"] = t.pre_trade_plan ? plan_to_json(*t.pre_trade_plan) : json::value(nullptr);
    o["post_trade_review"] = t.post_trade_review ? review_to_json(*t.post_trade_review) : json::value(nullptr);
    o["execution_tag"] = t.execution_tag;
    o["why_trade"] = t.why_trade;
    o["what_saw"] = t.what_saw;
    o["entry_rationale"] = t.entry_rationale;
    o["exit_rationale"] = t.exit_rationale;
    o["what_right"] = t.what_right;
    o["what_wrong"] = t.what_wrong;
    o["emotional_state"] = t.emotional_state;
    o["discipline_score"] = t.discipline_score;
    // Only include mode carries the data URLs; count mode sends screenshot_count alone.
    if (images == WireImages::include) {
        json::array list;
        for (const auto& s : t.screenshots) list.emplace_back(s);
        o["screenshots"] = std::move(list);
    }
    // With images included, the count is the list's own size, so the two agree; otherwise the
    // trade's stored screenshot_count is sent as it stands.
    o["screenshot_count"] = images == WireImages::include ? t.screenshots.size() : t.screenshot_count;
    o["probability_at_entry"] = optional_number(t.probability_at_entry);
    o["risk_score_at_entry"] = optional_number(t.risk_score_at_entry);
    o["market_regime_at_entry"] =
        t.market_regime_at_entry.empty() ? json::value(nullptr) : json::value(t.market_regime_at_entry);
    o["sector_alignment"] = optional_number(t.sector_alignment);
    // Unlike the free-text columns above, which go out as empty strings, these two regime columns
    // send null when empty.
    o["volatility_regime"] = t.volatility_regime.empty() ? json::value(nullptr) : json::value(t.volatility_regime);
    o["ai_summary"] = t.ai_summary ? json::value(*t.ai_summary) : json::value(nullptr);
    o["created_at"] = aj::format_iso_instant(t.created_at);
    o["updated_at"] = aj::format_iso_instant(t.updated_at);
    return o;
}

// Reads only the keys present. Each bad field is reported and left unchanged while the rest are
// still applied, so the caller gets every problem at once. The screenshot count is set last, from
// the final list.
std::vector<FieldProblem> apply_wire_fields(Trade& t, const json::object& f) {
    std::vector<FieldProblem> problems;
    const auto bad = [&](std::string_view field, std::string message) {
        problems.push_back({std::string(field), std::move(message)});
    };
    // Null resets a text column to a default rather than removing it: "stock" for asset_type,
    // "neutral" for emotional_state and empty text for the others.
    for (const auto& tf : text_fields) {
        const auto* v = f.if_contains(tf.column);
        if (!v) continue;
        if (v->is_null())
            t.*tf.member = tf.column == "asset_type" ? "stock" : tf.column == "emotional_state" ? "neutral" : "";
        else if (v->is_string())
            t.*tf.member = std::string(v->get_string());
        else
            bad(tf.column, std::string(tf.column) + " must be text");
    }
    // Each optional figure follows read_number: a number or numeric text sets it, null or blank
    // text clears it, and anything else is a problem.
    for (const auto& nf : optional_number_fields) {
        const auto* v = f.if_contains(nf.column);
        if (!v) continue;
        double d = 0;
        switch (read_number(*v, d)) {
            case Read::ok:
                t.*nf.member = d;
                break;
            case Read::absent_or_null:
                (t.*nf.member).reset();
                break;
            case Read::bad:
                bad(nf.column, std::string(nf.column) + " must be a number");
        }
    }
    // The ticker is stored in normalize_ticker's form; any non-string, null included, is reported
    // as a missing ticker.
    if (const auto* v = f.if_contains("ticker")) {
        if (v->is_string())
            t.ticker = aj::normalize_ticker(v->get_string());
        else
            bad("ticker", "Ticker is required");
    }
    if (const auto* v = f.if_contains("direction")) {
        // A non-string value and a text that parse_direction rejects both lead to the same
        // problem.
        auto d = v->is_string() ? aj::parse_direction(v->get_string()) : std::nullopt;
        if (d)
            t.direction = *d;
        else
            bad("direction", "Direction must be long or short");
    }
    // For these two figures, null or blank text reads as absent_or_null, which is not ok here, so
    // they cannot be cleared and get their column's message instead.
    for (auto [column, member] : {std::pair{"entry_price", &Trade::entry_price},
                                  std::pair{"position_size", &Trade::position_size}}) {
        const auto* v = f.if_contains(column);
        if (!v) continue;
        double d = 0;
        const Read r = read_number(*v, d);
        if (r == Read::ok)
            t.*member = d;
        else
            bad(column, std::string_view(column) == "entry_price" ? "Entry price must be above 0"
                                                                  : "Position size must be above 0");
    }
    // Null or unparsable text is reported as a problem, and the old entry date stays.
    if (const auto* v = f.if_contains("entry_date")) {
        auto at = v->is_string() ? aj::parse_iso_instant(v->get_string()) : std::nullopt;
        if (at)
            t.entry_date = *at;
        else
            bad("entry_date", "Entry date must be an ISO date and time");
    }
    if (const auto* v = f.if_contains("exit_date")) {
        // Null or empty text clears the exit date, so sending either removes a trade's exit.
        if (v->is_null() || (v->is_string() && v->get_string().empty())) {
            t.exit_date.reset();
        } else {
            auto at = v->is_string() ? aj::parse_iso_instant(v->get_string()) : std::nullopt;
            if (at)
                t.exit_date = *at;
            else
                bad("exit_date", "Exit date must be an ISO date and time");
        }
    }
    if (const auto* v = f.if_contains("discipline_score")) {
        double d = 0;
        // The same integral, under-1e9 test as a plan's whole numbers keeps the int cast in range.
        // Null is neither applied nor reported, so it leaves the score as it was.
        if (read_number(*v, d) == Read::ok && d == std::floor(d) && std::abs(d) < 1e9)
            t.discipline_score = static_cast<int>(d);
        else if (!v->is_null())
            bad("discipline_score", "Discipline score must be 1 to 5");
    }
    // Null clears volatility_regime to empty text, which trade_to_wire then writes back as null.
    if (const auto* v = f.if_contains("volatility_regime")) {
        if (v->is_null())
            t.volatility_regime.clear();
        else if (v->is_string())
            t.volatility_regime = std::string(v->get_string());
        else
            bad("volatility_regime", "volatility_regime must be text");
    }
    // ai_summary is an optional string, so null removes it entirely rather than setting empty
    // text.
    if (const auto* v = f.if_contains("ai_summary")) {
        if (v->is_null())
            t.ai_summary.reset();
        else if (v->is_string())
            t.ai_summary = std::string(v->get_string());
        else
            bad("ai_summary", "ai_summary must be text");
    }
    // An object replaces the plan through read_plan, whose problems land in the same list under
    // pre_trade_plan.<key>. The new plan is stored even when some of its keys were bad.
    if (const auto* v = f.if_contains("pre_trade_plan")) {
        if (v->is_null())
            t.pre_trade_plan.reset();
        else if (v->is_object())
            t.pre_trade_plan = read_plan(v->get_object(), problems);
        else
            bad("pre_trade_plan", "pre_trade_plan must be an object");
    }
    // Same rules as the plan, applied to the review's text fields.
    if (const auto* v = f.if_contains("post_trade_review")) {
        if (v->is_null())
            t.post_trade_review.reset();
        else if (v->is_object())
            t.post_trade_review = read_review(v->get_object(), problems);
        else
            bad("post_trade_review", "post_trade_review must be an object");
    }
    // Null empties the list. A list longer than aj::max_images is rejected whole, before any image
    // is decoded.
    if (const auto* v = f.if_contains("screenshots")) {
        if (v->is_null()) {
            t.screenshots.clear();
        } else if (!v->is_array()) {
            bad("screenshots", "screenshots must be a list of images");
        } else if (v->get_array().size() > aj::max_images) {
            bad("screenshots", "At most 5 images per trade");
        } else {
            std::vector<std::string> images;
            // Each item is checked in turn, with its 1-based position for the message. A bad item
            // is reported and skipped, so the stored list keeps the valid ones in order: [good,
            // number, good] stores two images and reports Image 2.
            for (std::size_t i = 0; i < v->get_array().size(); ++i) {
                const auto& item = v->get_array()[i];
                auto checked = item.is_string() ? check_image(item.get_string(), i + 1)
                                                : Result<std::string>(fail("Image " + std::to_string(i + 1) +
                                                                           " is not a data URL", 400));
                if (!checked) {
                    bad("screenshots", checked.error().message);
                    continue;
                }
                images.push_back(std::move(*checked));
            }
            t.screenshots = std::move(images);
        }
        // Set whenever the key was sent, even if it was rejected, so the count matches the list as
        // it now stands.
        t.screenshot_count = t.screenshots.size();
    }
    return problems;
}

// Returns the keys of fields, in the object's order, that name a column in any of the four tables.
// Server-set keys such as id and unknown keys are dropped, so {id, ticker, foo} gives just ticker.
std::vector<std::string> written_columns(const json::object& fields) {
    std::vector<std::string> out;
    const auto known = [](std::string_view k) {
        for (const auto& tf : text_fields)
            if (tf.column == k) return true;
        for (const auto& nf : optional_number_fields)
            if (nf.column == k) return true;
        for (auto o : other_fields)
            if (o == k) return true;
        for (auto o : more_fields)
            if (o == k) return true;
        return false;
    };
    for (const auto& kv : fields)
        if (known(kv.key())) out.emplace_back(kv.key());
    return out;
}

// A non-object gives one problem with an empty field path and a default trade. Otherwise the user
// columns go through apply_wire_fields, and the server-set ones are read leniently: unreadable
// values are ignored or cleared rather than reported.
ReadTrade trade_from_row(const json::value& row) {
    ReadTrade out;
    const json::object* o = row.if_object();
    if (!o) {
        out.problems.push_back({"", "A trade must be an object"});
        return out;
    }
    Trade& t = out.trade;
    // Images the backend already checked: kept as they are (re-decoding thousands of rows
    // would only cost time); a list answer carries only their count.
    json::object fields = *o;
    json::value images = nullptr;
    // Screenshots are removed from the copy so that apply_wire_fields does not decode and check
    // each one; the reads below still use the untouched row.
    if (auto* v = fields.if_contains("screenshots")) {
        images = *v;
        fields.erase("screenshots");
    }
    out.problems = apply_wire_fields(t, fields);
    if (const auto* v = o->if_contains("id"); v && v->is_string()) t.id = std::string(v->get_string());
    // Stored images are appended as they are; non-string items are skipped without a problem.
    if (images.is_array()) {
        for (const auto& item : images.get_array())
            if (item.is_string()) t.screenshots.emplace_back(item.get_string());
    }
    t.screenshot_count = t.screenshots.size();
    // The larger of the list size and the row's numeric screenshot_count is kept, so an answer
    // carrying only the count keeps it. No images and a count of 3 gives 3; two images and a count
    // of 0 gives 2.
    if (const auto* v = o->if_contains("screenshot_count"); v && v->is_number())
        t.screenshot_count = std::max(t.screenshot_count, static_cast<std::size_t>(v->to_number<double>()));
    // Derived figures never produce problems: anything but a readable number clears them, and a
    // missing key leaves them as they were.
    const auto number = [&](std::string_view key, std::optional<double>& into) {
        if (const auto* v = o->if_contains(key)) {
            double d = 0;
            if (read_number(*v, d) == Read::ok)
                into = d;
            else
                into.reset();
        }
    };
    number("r_multiple", t.r_multiple);
    number("pnl_percent", t.pnl_percent);
    number("pnl_dollar", t.pnl_dollar);
    // An outcome that parse_outcome does not know leaves the trade's outcome unchanged.
    if (const auto* v = o->if_contains("outcome"); v && v->is_string())
        if (auto oc = aj::parse_outcome(v->get_string())) t.outcome = *oc;
    if (const auto* v = o->if_contains("execution_tag"); v && v->is_string()) t.execution_tag = v->get_string();
    // Only the length of trade_screenshots is kept, not its items.
    if (const auto* v = o->if_contains("trade_screenshots"); v && v->is_array())
        t.trade_screenshot_count = v->get_array().size();
    // read_plan skips plannedRMultiple, so it is taken here, but only when a plan was read; an
    // unreadable or missing value leaves it empty.
    if (t.pre_trade_plan)
        if (const auto* p = o->if_contains("pre_trade_plan"); p && p->is_object()) {
            std::optional<double> planned;
            if (const auto* v = p->get_object().if_contains("plannedRMultiple")) {
                double d = 0;
                if (read_number(*v, d) == Read::ok) planned = d;
            }
            t.pre_trade_plan->planned_r_multiple = planned;
        }
    // created_at and updated_at change only when they parse; otherwise the defaults stay and
    // nothing is reported.
    const auto instant = [&](std::string_view key, aj::Instant& into) {
        if (const auto* v = o->if_contains(key); v && v->is_string())
            if (auto at = aj::parse_iso_instant(v->get_string())) into = *at;
    };
    instant("created_at", t.created_at);
    instant("updated_at", t.updated_at);
    return out;
}

// Accepts only text that starts with "data:" and holds ";base64," somewhere. The part after the
// marker must decode, stay within aj::max_image_bytes and start with a known image signature.
// Every failure carries status 400 and names the image by its position.
Result<std::string> check_image(std::string_view url, std::size_t position) {
    const std::string which = "Image " + std::to_string(position);
    constexpr std::string_view marker = ";base64,";
    const auto comma = url.find(marker);
    if (!url.starts_with("data:") || comma == std::string_view::npos)
        return fail(which + " is not a data URL of an image", 400);
    // Everything after the first ";base64," is decoded; any media type written before it plays no
    // part in the check.
    const auto bytes = decode_base64(url.substr(comma + marker.size()));
    if (!bytes) return fail(which + " is not valid base64", 400);
    if (bytes->size() > aj::max_image_bytes) return fail(which + " is larger than 5 MB", 400);
    // The label comes from the bytes, so "data:image/png;base64,..." whose bytes are JPEG comes
    // back as "data:image/jpeg;base64,...".
    const std::string_view type = image_type(*bytes);
    if (type.empty()) return fail(which + " is not a PNG, JPEG, GIF or WebP image", 400);
    // Labelled by what the bytes are, whatever the file's name said.
    return "data:" + std::string(type) + std::string(url.substr(comma));
}

}  // namespace zv::backend::journal
