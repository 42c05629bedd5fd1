/*
 * Converts trades to and from CSV text in two formats: the journal's own file, whose header must
 * match the fixed column list, and broker execution exports, whose columns are found by header
 * name. parse_csv splits text into records and keeps the line each record starts on. export_csv
 * writes that header and then each trade through fields_of and put_field. import_csv checks the
 * header and reads each row with read_journal_row and then check_trade. import_broker_csv turns
 * rows into fills, sorts them by time and pairs opposite sides per symbol first in, first out.
 * Unmatched remainders become open trades, and a bad row is reported with its line and skipped
 * rather than ending the import.
 */
#include "analytics/journal/csv.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <optional>

namespace zv::analytics::journal {

namespace {

using namespace std::chrono;

// The positions here are the contract between writing and reading: fields_of must emit values in
// this order and read_journal_row indexes rows by these positions, so adding or moving a column
// means changing all three together.
constexpr std::array<std::string_view, 53> columns = {
    "id",
    "ticker",
    "asset_type",
    "direction",
    "entry_price",
    "exit_price",
    "entry_date",
    "exit_date",
    "position_size",
    "r_multiple",
    "pnl_percent",
    "pnl_dollar",
    "timeframe",
    "strategy_tag",
    "outcome",
    "has_pre_trade_plan",
    "plan_thesis",
    "plan_market_regime",
    "plan_entry_trigger",
    "plan_entry_trigger_notes",
    "plan_planned_stop",
    "plan_planned_target1",
    "plan_planned_target2",
    "plan_planned_r_multiple",
    "plan_confidence_level",
    "plan_probability_estimate",
    "has_post_trade_review",
    "review_exit_reason",
    "review_execution_quality",
    "review_followed_plan",
    "review_emotional_state_during",
    "review_what_went_right",
    "review_what_went_wrong",
    "review_notes",
    "execution_tag",
    "trade_screenshot_count",
    "why_trade",
    "what_saw",
    "entry_rationale",
    "exit_rationale",
    "what_right",
    "what_wrong",
    "emotional_state",
    "discipline_score",
    "screenshots",
    "probability_at_entry",
    "risk_score_at_entry",
    "market_regime_at_entry",
    "sector_alignment",
    "volatility_regime",
    "ai_summary",
    "created_at",
    "updated_at",
};

// --- Writing ---

std::string number(double v) {
    // The shortest text of any double is a couple of dozen characters at most, so 64 bytes always
    // holds it.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
    return std::string(buf, r.ptr);
}
// An absent value writes an empty field, which optional_number reads back as absent, so optional
// numbers keep their state through a round trip.
std::string number(const std::optional<double>& v) { return v ? number(*v) : std::string{}; }

void put_field(std::string& out, std::string_view field) {
    // A field is quoted only when it holds a comma, a quote, CR or LF; inside quotes each quote is
    // doubled, so a"b is written as "a""b", which parse_csv reads back as a"b.
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::vector<std::string> fields_of(const Trade& t) {
    // A missing plan or review is replaced by its defaults so every column still gets a value; the
    // has_ flags written next to them tell the reader to ignore those columns.
    const PreTradePlan plan = t.pre_trade_plan.value_or(PreTradePlan{});
    const PostTradeReview review = t.post_trade_review.value_or(PostTradeReview{});
    const bool has_plan = t.pre_trade_plan.has_value(), has_review = t.post_trade_review.has_value();
    // Screenshot names are joined by single spaces; read_journal_row splits them on spaces again.
    std::string images;
    for (const auto& s : t.screenshots) {
        if (!images.empty()) images += ' ';
        images += s;
    }
    // One entry per column, in the order of columns; export_csv writes them without checking the
    // count.
    return {
        t.id,
        t.ticker,
        t.asset_type,
        std::string(to_string(t.direction)),
        number(t.entry_price),
        number(t.exit_price),
        format_iso_instant(t.entry_date),
        t.exit_date ? format_iso_instant(*t.exit_date) : std::string{},
        number(t.position_size),
        number(t.r_multiple),
        number(t.pnl_percent),
        number(t.pnl_dollar),
        t.timeframe,
        t.strategy_tag,
        std::string(to_string(t.outcome)),
        has_plan ? "true" : "false",
        has_plan ? plan.thesis : "",
        has_plan ? plan.market_regime : "",
        has_plan ? plan.entry_trigger : "",
        has_plan ? plan.entry_trigger_notes : "",
        number(plan.planned_stop),
        number(plan.planned_target1),
        number(plan.planned_target2),
        number(plan.planned_r_multiple),
        has_plan ? std::to_string(plan.confidence_level) : "",
        has_plan ? std::to_string(plan.probability_estimate) : "",
        has_review ? "true" : "false",
        review.exit_reason,
        review.execution_quality,
        review.followed_plan,
        review.emotional_state_during,
        review.what_went_right,
        review.what_went_wrong,
        review.review_notes,
        t.execution_tag,
        std::to_string(t.trade_screenshot_count),
        t.why_trade,
        t.what_saw,
        t.entry_rationale,
        t.exit_rationale,
        t.what_right,
        t.what_wrong,
        t.emotional_state,
        std::to_string(t.discipline_score),
        images,
        number(t.probability_at_entry),
        number(t.risk_score_at_entry),
        t.market_regime_at_entry,
        number(t.sector_alignment),
        t.volatility_regime,
        t.ai_summary.value_or(""),
        format_iso_instant(t.created_at),
        format_iso_instant(t.updated_at),
    };
}

// --- Reading values ---

std::string_view trim(std::string_view s) {
    // Only spaces and tabs are stripped; an all-blank field gives an empty view.
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// A leading plus sign is dropped before from_chars, which does not accept one. Trailing text
// fails, and the isfinite check rejects inf and nan, which from_chars would otherwise accept: "
// 12.5 " gives 12.5, "12abc" gives nothing.
std::optional<double> read_number(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// There is no plus-sign handling here, so "+3" fails, and callers then fall back to their
// defaults.
std::optional<int> read_int(std::string_view s) {
    s = trim(s);
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// A field that must be empty or a number; sets `bad` when it is neither.
std::optional<double> optional_number(std::string_view s, std::string_view name, std::string& bad) {
    // A blank field means absent and is not an error. Only the first problem is kept, because bad
    // is written only while it is still empty.
    if (trim(s).empty()) return std::nullopt;
    auto v = read_number(s);
    if (!v && bad.empty()) bad = std::string(name) + " is not a number: \"" + std::string(s) + "\"";
    return v;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Our own file's row into a trade; a message when a field does not read.
std::optional<Trade> read_journal_row(const std::vector<std::string>& f, std::string& bad) {
    // The row must have exactly columns.size() fields; import_csv checks that first, and at does
    // no bounds check.
    const auto at = [&](std::size_t i) -> const std::string& { return f[i]; };
    Trade t;
    t.id = at(0);
    t.ticker = at(1);
    t.asset_type = at(2);
    auto dir = parse_direction(at(3));
    // Every field still gets a fallback value so the whole row is read, but any message in bad
    // makes the function return nothing at the end. Because later checks fill bad only while it is
    // empty, the message names the earliest failing column.
    if (!dir) bad = "direction must be long or short";
    t.direction = dir.value_or(Direction::long_trade);
    auto entry = read_number(at(4));
    if (!entry && bad.empty()) bad = "entry_price is not a number";
    t.entry_price = entry.value_or(0);
    t.exit_price = optional_number(at(5), "exit_price", bad);
    auto entry_date = parse_iso_instant(at(6));
    if (!entry_date && bad.empty()) bad = "entry_date is not an ISO time: \"" + at(6) + "\"";
    t.entry_date = entry_date.value_or(Instant{});
    // A blank exit date leaves the trade without one instead of counting as an error.
    if (!trim(at(7)).empty()) {
        t.exit_date = parse_iso_instant(at(7));
        if (!t.exit_date && bad.empty()) bad = "exit_date is not an ISO time: \"" + at(7) + "\"";
    }
    auto size = read_number(at(8));
    if (!size && bad.empty()) bad = "position_size is not a number";
    t.position_size = size.value_or(0);
    t.r_multiple = optional_number(at(9), "r_multiple", bad);
    t.pnl_percent = optional_number(at(10), "pnl_percent", bad);
    t.pnl_dollar = optional_number(at(11), "pnl_dollar", bad);
    t.timeframe = at(12);
    t.strategy_tag = at(13);
    auto outcome = parse_outcome(at(14));
    if (!outcome && bad.empty()) bad = "outcome must be win, loss, breakeven or open";
    t.outcome = outcome.value_or(Outcome::open);
    // The plan columns are read only when the flag is exactly "true", case included; otherwise
    // they are ignored even if filled. A blank or non-integer confidence gives 3, and a blank or
    // non-integer probability gives 50, without an error.
    if (at(15) == "true") {
        PreTradePlan p;
        p.thesis = at(16);
        p.market_regime = at(17);
        p.entry_trigger = at(18);
        p.entry_trigger_notes = at(19);
        p.planned_stop = optional_number(at(20), "plan_planned_stop", bad);
        p.planned_target1 = optional_number(at(21), "plan_planned_target1", bad);
        p.planned_target2 = optional_number(at(22), "plan_planned_target2", bad);
        p.planned_r_multiple = optional_number(at(23), "plan_planned_r_multiple", bad);
        p.confidence_level = read_int(at(24)).value_or(3);
        p.probability_estimate = read_int(at(25)).value_or(50);
        t.pre_trade_plan = std::move(p);
    }
    // The seven review columns are passed by position in aggregate initialisation, so they go into
    // PostTradeReview's members in its declaration order.
    if (at(26) == "true")
        t.post_trade_review =
            PostTradeReview{at(27), at(28), at(29), at(30), at(31), at(32), at(33)};
    t.execution_tag = at(34);
    // A negative count is raised to 0 before the cast, so it does not wrap to a huge size_t.
    t.trade_screenshot_count = static_cast<std::size_t>(std::max(0, read_int(at(35)).value_or(0)));
    t.why_trade = at(36);
    t.what_saw = at(37);
    t.entry_rationale = at(38);
    t.exit_rationale = at(39);
    t.what_right = at(40);
    t.what_wrong = at(41);
    t.emotional_state = at(42);
    t.discipline_score = read_int(at(43)).value_or(3);
    // Splits on single spaces and skips empty pieces, so "a.png  b.png" gives two names, and an
    // empty field gives none.
    for (std::size_t pos = 0; pos < at(44).size();) {
        const auto space = at(44).find(' ', pos);
        const auto piece = at(44).substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        if (!piece.empty()) t.screenshots.push_back(piece);
        if (space == std::string::npos) break;
        pos = space + 1;
    }
    // This count comes from the parsed list, not from a column; the trade_screenshot_count column
    // is read separately above.
    t.screenshot_count = t.screenshots.size();
    t.probability_at_entry = optional_number(at(45), "probability_at_entry", bad);
    t.risk_score_at_entry = optional_number(at(46), "risk_score_at_entry", bad);
    t.market_regime_at_entry = at(47);
    t.sector_alignment = optional_number(at(48), "sector_alignment", bad);
    t.volatility_regime = at(49);
    // An empty summary stays absent, matching how export writes an absent one.
    if (!at(50).empty()) t.ai_summary = at(50);
    // Both timestamps are required; either one missing or malformed rejects the row.
    const auto created = parse_iso_instant(at(51)), updated = parse_iso_instant(at(52));
    if ((!created || !updated) && bad.empty()) bad = "created_at and updated_at must be ISO times";
    t.created_at = created.value_or(Instant{});
    t.updated_at = updated.value_or(Instant{});
    if (!bad.empty()) return std::nullopt;
    return t;
}

// --- Broker files ---

enum class Field { date, time, symbol, side, quantity, price, fees };

// Header names each field is known by (lower case, spaces and punctuation as written).
const std::map<std::string, Field, std::less<>>& broker_names() {
    // Keys are lower case and are looked up after lower and trim are applied to the header;
    // std::less<> lets find take other string types without building a std::string. A "date"
    // column and a "time" column can be combined when rows are read.
    static const std::map<std::string, Field, std::less<>> names = {
        {"date/time", Field::date},      {"datetime", Field::date},        {"date time", Field::date},
        {"timestamp", Field::date},      {"execution time", Field::date},  {"filled time", Field::date},
        {"trade date", Field::date},     {"date", Field::date},            {"time", Field::time},
        {"symbol", Field::symbol},       {"ticker", Field::symbol},        {"instrument", Field::symbol},
        {"underlying", Field::symbol},   {"side", Field::side},            {"action", Field::side},
        {"buy/sell", Field::side},       {"b/s", Field::side},             {"transaction type", Field::side},
        {"type", Field::side},           {"quantity", Field::quantity},    {"qty", Field::quantity},
        {"shares", Field::quantity},     {"filled qty", Field::quantity},  {"amount", Field::quantity},
        {"size", Field::quantity},       {"price", Field::price},          {"fill price", Field::price},
        {"avg price", Field::price},     {"average price", Field::price},  {"execution price", Field::price},
        {"trade price", Field::price},   {"t. price", Field::price},       {"fees", Field::fees},
        {"fee", Field::fees},            {"commission", Field::fees},      {"commissions", Field::fees},
        {"comm/fee", Field::fees},       {"comm", Field::fees},
    };
    return names;
}

enum class Side { buy, sell };

// The whole trimmed, lower-cased cell must equal one of the words: "BOT" and "Sell Short" match,
// but "Buy 100" does not. An empty or unknown side gives nothing.
std::optional<Side> read_side(std::string_view text) {
    const std::string s = lower(trim(text));
    for (std::string_view b : {"buy", "bot", "b", "bought", "long", "buy to open", "buy to cover", "buy to close"})
        if (s == b) return Side::buy;
    for (std::string_view v :
         {"sell", "sld", "s", "sold", "short", "sell short", "sell to open", "sell to close", "ss"})
        if (s == v) return Side::sell;
    return std::nullopt;
}

// A money or quantity figure as brokers write it: "$1,234.50", "(12)", "-3".
std::optional<double> read_amount(std::string_view text) {
    // Dollar signs, commas and spaces are dropped, and any parenthesis marks the figure as
    // negative: "(1,234.50)" gives -1234.5 and "$-3" gives -3.
    std::string s;
    bool negative = false;
    for (char c : trim(text)) {
        if (c == '$' || c == ',' || c == ' ') continue;
        if (c == '(' || c == ')') {
            negative = true;
            continue;
        }
        s += c;
    }
    auto v = read_number(s);
    if (v && negative) *v = -std::abs(*v);
    return v;
}

// A local date and time: "2026-01-05", "01/05/2026", with an optional time "09:30[:15]"
// and "AM"/"PM". Returns the local wall time as if it were UTC.
std::optional<sys_time<milliseconds>> read_local_time(std::string_view text) {
    // The dash form is year-month-day. The slash form is month/day/year, with two-digit years
    // placed in the 2000s, so "01/05/26" is 2026-01-05. Without a time the result is midnight.
    // Fractional seconds are skipped, and any trailing text other than AM or PM fails.
    std::string s(trim(text));
    std::optional<year_month_day> ymd;
    std::size_t pos = 0;
    const auto num = [&](std::size_t& p) -> std::optional<int> {
        std::size_t start = p;
        int v = 0;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) v = v * 10 + (s[p++] - '0');
        if (p == start) return std::nullopt;
        return v;
    };
    auto a = num(pos);
    // The first number must be followed by a separator, and that same separator must also follow
    // the second number.
    if (!a || pos >= s.size()) return std::nullopt;
    const char sep = s[pos];
    if (sep != '-' && sep != '/') return std::nullopt;
    ++pos;
    auto b = num(pos);
    if (!b || pos >= s.size() || s[pos] != sep) return std::nullopt;
    ++pos;
    auto c = num(pos);
    if (!c) return std::nullopt;
    if (sep == '-')
        ymd = year{*a} / month{static_cast<unsigned>(*b)} / day{static_cast<unsigned>(*c)};
    else
        ymd = year{*c < 100 ? 2000 + *c : *c} / month{static_cast<unsigned>(*a)} / day{static_cast<unsigned>(*b)};
    // ok() rejects impossible dates such as 2026-02-30 or month 13.
    if (!ymd->ok()) return std::nullopt;
    int h = 0, m = 0, sec = 0;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T' || s[pos] == ',')) ++pos;
    if (pos < s.size()) {
        auto hh = num(pos);
        if (!hh || pos >= s.size() || s[pos] != ':') return std::nullopt;
        ++pos;
        auto mm = num(pos);
        if (!mm) return std::nullopt;
        h = *hh;
        m = *mm;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            auto ss = num(pos);
            if (!ss) return std::nullopt;
            sec = *ss;
            if (pos < s.size() && s[pos] == '.') {
                ++pos;
                (void)num(pos);
            }
        }
        while (pos < s.size() && s[pos] == ' ') ++pos;
        const std::string rest = lower(std::string_view(s).substr(pos));
        // 12 PM stays 12 and 12 AM becomes 0: "1:05 PM" gives 13:05 and "12:30 AM" gives 00:30. An
        // hour above 12 with PM is left as it is and then only range-checked.
        if (rest == "pm" && h < 12) h += 12;
        else if (rest == "am" && h == 12) h = 0;
        else if (!rest.empty() && rest != "am" && rest != "pm") return std::nullopt;
        if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    }
    return sys_days{*ymd} + hours{h} + minutes{m} + seconds{sec};
}

// Wall time in the zone to UTC: the offset at the guess, then once more at the result.
Instant to_utc(sys_time<milliseconds> wall, const UtcOffset& zone) {
    // zone(x) is subtracted from the wall time, so it gives local time minus UTC. The first guess
    // takes the offset at the wall time read as if it were UTC; asking again at that guess picks
    // the right offset when a change of offset falls between the two. For example, with an offset
    // of -5 hours, 09:30 becomes 14:30 UTC.
    Instant guess = wall - zone(wall);
    return wall - zone(guess);
}

// A row that passed every check. Quantity and fees are stored as absolute values, because the sign
// has already decided the side.
struct Fill {
    std::size_t line;
    std::string symbol;
    Side side;
    double quantity;
    double price;
    double fees;
    Instant at;
};

// The unclosed part of a fill. Fees are kept per unit so that a partial close takes only its
// share.
struct Lot {
    Direction direction;
    double quantity;
    double price;
    double fees_per_unit;
    Instant at;
};

std::string fees_note(double fees) {
    // Fees are rounded to cents before being written: 1.234 gives "Broker fees: 1.23". Zero fees
    // give an empty note.
    return fees != 0 ? "Broker fees: " + number(std::round(fees * 100) / 100) : std::string{};
}

// Only entry-side fields are set; creation and update times are the entry time, not the import
// time. Callers add the exit and then call apply_results.
Trade make_trade(const std::string& symbol, const Lot& lot, double quantity) {
    Trade t;
    t.ticker = normalize_ticker(symbol);
    t.direction = lot.direction;
    t.entry_price = lot.price;
    t.entry_date = lot.at;
    t.position_size = quantity;
    t.strategy_tag = "Untagged";
    t.created_at = t.updated_at = lot.at;
    return t;
}

}  // namespace

std::span<const std::string_view> journal_csv_columns() { return columns; }

CsvRecords parse_csv(std::string_view text) {
    CsvRecords out;
    // Drops that three-byte prefix when present, so it does not stick to the first header name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> row;
    std::string field;
    // quoted means the scanner is inside quotes; field_started lets a quote open a field only as
    // its first character, so a quote later in a field is kept as text.
    bool quoted = false, field_started = false;
    std::size_t line = 1, row_line = 1;
    const auto end_field = [&] {
        row.push_back(std::move(field));
        field.clear();
        field_started = false;
    };
    const auto end_row = [&] {
        end_field();
        // A blank line is no record.
        if (!(row.size() == 1 && row[0].empty())) {
            out.rows.push_back(std::move(row));
            out.lines.push_back(row_line);
        }
        row.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a doubled quote stands for one quote and a single quote closes the field.
        // Newlines are kept in the field but still counted, so later records report their true
        // lines. Text after the closing quote joins the same field.
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n') ++line;
                field += c;
            }
            continue;
        }
        if (c == '"' && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == ',') {
            end_field();
        } else if (c == '\r' || c == '\n') {
            // CRLF counts as one line break; a lone CR or a lone LF also ends a row.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_row();
            ++line;
            row_line = line;
        } else {
            field += c;
            field_started = true;
        }
    }
    // The unfinished field is still emitted below; callers decide what the flag means.
    out.unterminated_quote = quoted;
    // Flushes a last row that has no trailing newline. After a final newline nothing is pending,
    // so no empty row is added.
    if (field_started || !field.empty() || !row.empty()) end_row();
    return out;
}

std::string export_csv(std::span<const Trade> trades) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        out += columns[i];
    }
    // Rows end in CRLF; the header is written unquoted because its names contain no characters
    // that need quoting.
    out += "\r\n";
    for (const auto& t : trades) {
        const auto f = fields_of(t);
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i) out += ',';
            put_field(out, f[i]);
        }
        out += "\r\n";
    }
    return out;
}

bool is_journal_csv(std::string_view text) {
    // Only the first line is parsed, and the header must equal the column list exactly: same
    // count, same case, no padding.
    const auto records = parse_csv(text.substr(0, text.find_first_of("\r\n")));
    if (records.rows.empty() || records.rows[0].size() != columns.size()) return false;
    return std::equal(columns.begin(), columns.end(), records.rows[0].begin());
}

CsvImport import_csv(std::string_view text) {
    CsvImport out;
    const auto records = parse_csv(text);
    if (records.rows.empty() || !is_journal_csv(text)) {
        out.error = "This is not a Zorvane journal file: its first line must name the journal's columns";
        return out;
    }
    // An unterminated quote sets the error, but the rows are still imported, so the result can
    // carry both an error and trades.
    if (records.unterminated_quote) out.error = "The file ends inside a quoted field; the last row is incomplete";
    for (std::size_t r = 1; r < records.rows.size(); ++r) {
        const auto& row = records.rows[r];
        const std::size_t line = records.lines[r];
        if (row.size() != columns.size()) {
            out.problems.push_back({line, "Expected " + std::to_string(columns.size()) + " fields, found " +
                                              std::to_string(row.size())});
            continue;
        }
        std::string bad;
        auto t = read_journal_row(row, bad);
        if (!t) {
            out.problems.push_back({line, bad});
            continue;
        }
        // The ticker is normalized before check_trade so that checks see the stored form; only the
        // first problem that check_trade returns is reported.
        t->ticker = normalize_ticker(t->ticker);
        if (auto problems = check_trade(*t); !problems.empty()) {
            out.problems.push_back({line, problems.front().message});
            continue;
        }
        out.trades.push_back(std::move(*t));
    }
    return out;
}

CsvImport import_broker_csv(std::string_view text, const UtcOffset& zone) {
    CsvImport out;
    const auto records = parse_csv(text);
    if (records.rows.empty()) {
        out.error = "The file is empty";
        return out;
    }
    // 1. Which column is which, by its header name.
    std::map<Field, std::size_t> where;
    const auto& header = records.rows[0];
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string name = lower(trim(header[i]));
        auto it = broker_names().find(name);
        // The leftmost header of each kind wins; later synonyms are ignored. Time, side and fees
        // are optional, and only the four fields checked below are required.
        if (it != broker_names().end() && !where.contains(it->second)) where[it->second] = i;
    }
    std::vector<std::string> missing;
    if (!where.contains(Field::date)) missing.emplace_back("date/time");
    if (!where.contains(Field::symbol)) missing.emplace_back("symbol");
    if (!where.contains(Field::quantity)) missing.emplace_back("quantity");
    if (!where.contains(Field::price)) missing.emplace_back("price");
    if (!missing.empty()) {
        out.error = "No column found for:";
        for (std::size_t i = 0; i < missing.size(); ++i) out.error += (i ? ", " : " ") + missing[i];
        return out;
    }
    // 2. Each row as a fill, or the reason it cannot be one.
    std::vector<Fill> fills;
    for (std::size_t r = 1; r < records.rows.size(); ++r) {
        const auto& row = records.rows[r];
        const std::size_t line = records.lines[r];
        const auto cell = [&](Field f) -> std::string_view {
            auto it = where.find(f);
            // A missing column or a short row gives an empty cell, so ragged rows fail the checks
            // instead of reading past the row.
            return it != where.end() && it->second < row.size() ? std::string_view(row[it->second]) : std::string_view{};
        };
        std::string when(trim(cell(Field::date)));
        // A separate time column is added only when the date cell has no colon of its own, so
        // "2026-01-05" plus "09:30" becomes "2026-01-05 09:30".
        if (!trim(cell(Field::time)).empty() && when.find(':') == std::string::npos)
            when += " " + std::string(trim(cell(Field::time)));
        // An ISO instant is taken as it is; anything else is read as local wall time in zone.
        std::optional<Instant> at = parse_iso_instant(when);
        if (!at) {
            if (auto wall = read_local_time(when)) at = to_utc(*wall, zone);
        }
        const std::string symbol = normalize_ticker(cell(Field::symbol));
        auto quantity = read_amount(cell(Field::quantity));
        auto price = read_amount(cell(Field::price));
        auto fees = trim(cell(Field::fees)).empty() ? std::optional<double>(0) : read_amount(cell(Field::fees));
        std::optional<Side> side = read_side(cell(Field::side));
        // Only when the side cell is blank or the column is absent does the sign decide: 100 is a
        // buy and -100 is a sell. Unknown side text is still an error.
        if (!side && quantity && *quantity != 0 && trim(cell(Field::side)).empty())
            side = *quantity > 0 ? Side::buy : Side::sell;  // signed quantities: negative sells
        std::string why;
        // The checks run in this order and only the first failure is reported for the row.
        if (!at) why = "Unreadable date/time \"" + when + "\"";
        else if (symbol.empty()) why = "No symbol";
        else if (char_count(symbol) > max_ticker_chars) why = "Symbol is longer than 20 characters";
        else if (!side) why = "Unknown side \"" + std::string(cell(Field::side)) + "\": expected buy or sell";
        else if (!quantity || *quantity == 0) why = "Quantity must be a number other than 0";
        else if (!price || !(*price > 0)) why = "Price must be a number above 0";
        else if (!fees) why = "Fees are not a number";
        if (!why.empty()) {
            out.problems.push_back({line, why});
            continue;
        }
        fills.push_back({line, symbol, *side, std::abs(*quantity), *price, std::abs(*fees), *at});
    }
    // 3. Pair fills per symbol, first in first out, in time order.
    std::stable_sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });
    std::map<std::string, std::deque<Lot>> open;
    std::vector<std::pair<Instant, Trade>> made;
    for (const auto& f : fills) {
        // Each symbol's queue only ever holds lots of one direction: a fill first closes opposite
        // lots from the front and opens a lot only once none remain. For example, buy 100 at 10,
        // buy 50 at 11, then sell 120 at 12 gives 100 long from 10 to 12 and 20 long from 11 to
        // 12, and 30 at 11 stays open.
        const Direction opens = f.side == Side::buy ? Direction::long_trade : Direction::short_trade;
        auto& lots = open[f.symbol];
        double left = f.quantity;
        // Quantity is never zero here, because rows with zero quantity were rejected above.
        const double fee_per_unit = f.fees / f.quantity;
        while (left > 0 && !lots.empty() && lots.front().direction != opens) {
            Lot& lot = lots.front();
            const double q = std::min(left, lot.quantity);
            Trade t = make_trade(f.symbol, lot, q);
            t.exit_price = f.price;
            t.exit_date = f.at;
            // The closed part's fees are both legs' per-unit shares times q: entry fees of 1.00 on
            // 100 units and exit fees of 1.20 on 120 units, closing 100, give 1.00 + 1.00 = 2.00.
            t.entry_rationale = fees_note((lot.fees_per_unit + fee_per_unit) * q);
            apply_results(t);
            made.emplace_back(lot.at, std::move(t));
            lot.quantity -= q;
            left -= q;
            // Using <= rather than == also removes a lot left at a tiny negative amount by
            // floating-point subtraction.
            if (lot.quantity <= 0) lots.pop_front();
        }
        if (left > 0) lots.push_back({opens, left, f.price, fee_per_unit, f.at});
    }
    // Lots still unmatched become open trades with no exit price or date.
    for (auto& [symbol, lots] : open)
        for (const auto& lot : lots) {
            Trade t = make_trade(symbol, lot, lot.quantity);
            t.entry_rationale = fees_note(lot.fees_per_unit * lot.quantity);
            apply_results(t);
            made.emplace_back(lot.at, std::move(t));
        }
    // Trades are listed by entry time, and the stable sort keeps creation order for entries at the
    // same instant.
    std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, t] : made) out.trades.push_back(std::move(t));
    return out;
}

}  // namespace zv::analytics::journal
