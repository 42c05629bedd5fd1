/*
 * Converts values between JSON, query-string text and the stored Value form for each column Type,
 * and back to JSON for answers. Conditions are SQL fragments paired with their bound values; ||
 * and && combine them so that placeholders and values stay in the same order. Access bundles a
 * rule's granted flag, row conditions and usable columns, and Table::access_for chooses it per
 * operation and caller. visible_record evaluates a read rule on a record that is not stored, and
 * read_rows turns statement results into JSON typed by column.
 */
#include "backend/schema.hpp"
#include "base/text.hpp"

#include "base/clock.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace zv::backend {

namespace json = boost::json;

namespace {

// Doubles with no fractional part up to this magnitude are written as JSON integers, as the
// platform writes them ("100", not "1E2").
constexpr double largest_exact_integer = 9007199254740992.0;  // 2^53

using base::trim;

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// Produces 400 22P02 naming the platform type, e.g. invalid input syntax for type bigint: "abc".
Error invalid_input(Type type, std::string_view text) {
    return fail("invalid input syntax for type " + std::string(type_name(type)) + ": \"" + std::string(text) + "\"",
                400, "22P02");
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    text = trim(text);
    // After trimming, one leading '+' is allowed, which from_chars would otherwise refuse.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Rejects out-of-range values, trailing characters such as "12x", and empty text.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

std::optional<double> parse_real(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars also reads "inf" and "nan"; the finiteness test is what refuses them.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty() || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<bool> parse_boolean(std::string_view text) {
    // Case-insensitive after trimming: "Yes", " ON " and "1" are true. Anything outside both lists
    // is an error.
    const std::string t = lower(trim(text));
    if (t == "t" || t == "true" || t == "y" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "f" || t == "false" || t == "n" || t == "no" || t == "off" || t == "0") return false;
    return std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts 8-4-4-4-12 hex groups or 32 bare hex digits, optionally in braces.
std::optional<std::string> parse_uuid(std::string_view text) {
    text = trim(text);
    // Braces are stripped before the length test, so a braced form of either length passes.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
    std::string digits;
    // Thirty-six characters need dashes at exactly 8, 13, 18 and 23 and nowhere else; thirty-two
    // must all be hex.
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_place != (text[i] == '-')) return std::nullopt;
            if (!dash_place) digits.push_back(text[i]);
        }
    } else if (text.size() == 32) {
        digits = text;
    } else {
        return std::nullopt;
    }
    for (char c : digits)
        if (hex_digit(c) < 0) return std::nullopt;
    const std::string d = lower(digits);
    // Returns the lower-case 8-4-4-4-12 form whatever form came in, so ids compare as text.
    return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) + "-" + d.substr(20);
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits_at(std::string_view s, std::size_t pos, std::size_t n) {
    // Bounds are checked first, so after success the caller knows indexes up to pos+n-1 exist.
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// ISO 8601 as clients send it: a date, optionally a time ("T" or a space between) with
// optional seconds and fraction, optionally a zone ("Z", "+HH", "+HH:MM", "+HHMM"). A time
// without a zone is UTC.
std::optional<base::WallTime> parse_timestamp(std::string_view text) {
    using namespace std::chrono;
    const std::string_view s = trim(text);
    // 1. The date.
    const auto y = digits_at(s, 0, 4), mo = digits_at(s, 5, 2), d = digits_at(s, 8, 2);
    // The day's digits need ten characters and are tested before s[4] and s[7] are read, so those
    // reads stay in range.
    if (!y || !mo || !d || s[4] != '-' || s[7] != '-') return std::nullopt;
    const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    // ok() refuses impossible dates, such as a thirteenth month or a thirty-first day in a
    // thirty-day month.
    if (!ymd.ok()) return std::nullopt;
    std::int64_t ms = 0;
    std::size_t pos = 10;
    // 2. The time of day.
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        const auto h = digits_at(s, pos + 1, 2), mi = digits_at(s, pos + 4, 2);
        // Reading the minutes proves six characters follow pos, so s[pos+3] is in range. Hour 24
        // is accepted.
        if (!h || !mi || s[pos + 3] != ':' || *h > 24 || *mi > 59) return std::nullopt;
        ms += (*h * 3600LL + *mi * 60LL) * 1000;
        pos += 6;
        if (pos < s.size() && s[pos] == ':') {
            const auto sec = digits_at(s, pos + 1, 2);
            // A second of 60 is accepted.
            if (!sec || *sec > 60) return std::nullopt;
            ms += *sec * 1000LL;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                // Only the first three fraction digits count, as milliseconds: ".5" adds 500 and
                // ".123456" adds 123, because scale reaches 0 after three digits.
                int scale = 100, frac = 0;
                const std::size_t start = pos;
                while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
                    frac += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
                if (pos == start) return std::nullopt;
                ms += frac;
            }
        }
        // 3. The zone.
        if (pos < s.size() && s[pos] == ' ') ++pos;
        if (pos < s.size()) {
            // Z is taken only as the last character.
            if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
                pos = s.size();
            } else if (s[pos] == '+' || s[pos] == '-') {
                const int sign = s[pos] == '-' ? -1 : 1;
                const auto zh = digits_at(s, pos + 1, 2);
                if (!zh) return std::nullopt;
                int zm = 0;
                std::size_t after = pos + 3;
                // The colon is optional: "+0530", "+05:30" and "+05" are all read.
                if (after < s.size() && s[after] == ':') ++after;
                if (after < s.size()) {
                    const auto m = digits_at(s, after, 2);
                    if (!m) return std::nullopt;
                    zm = *m;
                    after += 2;
                }
                // Text after the zone, offset hours above 15, or minutes above 59 refuse the
                // timestamp.
                if (after != s.size() || *zh > 15 || zm > 59) return std::nullopt;
                // The offset is subtracted to reach UTC: "+05:30" subtracts (5·3600 + 30·60)·1000
                // = 19,800,000 ms.
                ms -= sign * (*zh * 3600LL + zm * 60LL) * 1000;
                pos = s.size();
            }
        }
    }
    // Anything left unread, such as a zone after a date with no time, makes the text invalid.
    if (pos != s.size()) return std::nullopt;
    // Milliseconds since the Unix epoch for the date's midnight, plus the time-and-zone
    // adjustment.
    const auto day_ms = duration_cast<milliseconds>(sys_days{ymd}.time_since_epoch()).count();
    return base::WallTime{base::Millis{day_ms + ms}};
}

Result<Value> string_to_stored(Type type, std::string_view text) {
    switch (type) {
        case Type::text:
            return Value{std::string(text)};
        case Type::integer:
            if (auto n = parse_integer(text)) return Value{*n};
            return invalid_input(type, text);
        case Type::real:
            if (auto d = parse_real(text)) return Value{*d};
            return invalid_input(type, text);
        case Type::boolean:
            // Booleans are stored as the integers 1 and 0.
            if (auto b = parse_boolean(text)) return Value{std::int64_t{*b ? 1 : 0}};
            return invalid_input(type, text);
        case Type::json: {
            boost::system::error_code ec;
            const json::value v = json::parse(text, ec);
            if (ec) return invalid_input(type, text);
            // The parsed JSON is serialized again, so the stored text is that serialization, not
            // the text as sent.
            return Value{json::serialize(v)};
        }
        case Type::timestamp:
            if (auto t = parse_timestamp(text)) return Value{base::to_iso8601(*t)};
            return invalid_input(type, text);
        case Type::uuid:
            if (auto u = parse_uuid(text)) return Value{*u};
            return invalid_input(type, text);
    }
    return invalid_input(type, text);
}

}  // namespace

// --- Conditions ---

Condition Condition::always() { return Condition(Kind::always, "1", {}); }
Condition Condition::never() { return Condition(Kind::never, "0", {}); }

Condition Condition::equals(std::string_view column, Value value) {
    // A null never equals anything in SQL, so the comparison is replaced by a condition matching
    // no row.
    if (std::holds_alternative<std::nullptr_t>(value)) return never();
    return Condition(Kind::expression, quote_identifier(column) + " = ?", {std::move(value)});
}

Condition Condition::where(SqlText sql, std::vector<Value> params) {
    return Condition(Kind::expression, std::string(sql.text()), std::move(params));
}

Condition operator||(const Condition& a, const Condition& b) {
    // always absorbs an OR and never drops out, so no SQL is built: always() || x is always(), and
    // never() || x is x.
    if (a.is_always() || b.is_never()) return a;
    if (b.is_always() || a.is_never()) return b;
    // a's values precede b's, matching the order of their placeholders in "(a) OR (b)".
    std::vector<Value> params = a.params_;
    params.insert(params.end(), b.params_.begin(), b.params_.end());
    return Condition(Condition::Kind::expression, "(" + a.sql_ + ") OR (" + b.sql_ + ")", std::move(params));
}

Condition operator&&(const Condition& a, const Condition& b) {
    // The same absorption for AND: never absorbs it and always drops out.
    if (a.is_never() || b.is_always()) return a;
    if (b.is_never() || a.is_always()) return b;
    std::vector<Value> params = a.params_;
    params.insert(params.end(), b.params_.begin(), b.params_.end());
    return Condition(Condition::Kind::expression, "(" + a.sql_ + ") AND (" + b.sql_ + ")", std::move(params));
}

// --- Access ---

Access Access::denied() { return Access{}; }

Access Access::rows_where(Condition rows) {
    Access a;
    a.granted = true;
    // check is copied before rows is moved from, so written rows are checked by the same condition
    // that selects readable rows.
    a.check = rows;
    a.rows = std::move(rows);
    return a;
}

Access Access::everything() { return rows_where(Condition::always()); }

bool Access::may_use(std::string_view column) const {
    // An empty column list permits every column.
    return columns.empty() || std::find(columns.begin(), columns.end(), column) != columns.end();
}

bool Access::masked(std::string_view column) const {
    // With full_rows always, nothing is masked; otherwise every column outside limited_columns is.
    return !full_rows.is_always() &&
           std::find(limited_columns.begin(), limited_columns.end(), column) == limited_columns.end();
}

// --- Tables ---

const Column* Table::column(std::string_view name) const {
    for (const auto& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<std::string_view> Table::primary_key() const {
    std::vector<std::string_view> key;
    for (const auto& c : columns)
        if (c.key == Key::primary) key.push_back(c.name);
    return key;
}

bool Table::is_unique_key(const std::vector<std::string_view>& wanted) const {
    // Both sides are sorted and wanted is deduplicated, so {"b","a","a"} matches a key of {a, b}.
    // An empty key never matches.
    auto same = [&](std::vector<std::string_view> key) {
        std::vector<std::string_view> w = wanted;
        std::sort(key.begin(), key.end());
        std::sort(w.begin(), w.end());
        w.erase(std::unique(w.begin(), w.end()), w.end());
        return !key.empty() && key == w;
    };
    if (same(primary_key())) return true;
    return std::any_of(unique.begin(), unique.end(), same);
}

Access Table::access_for(Operation op, const Caller& caller) const {
    // The service caller passes every rule; for anyone else, a table without an access function
    // denies everything.
    if (caller.is_service()) return Access::everything();
    if (!access) return Access::denied();
    return access(op, caller);
}

Condition owned_by(std::string_view owner_column, const Caller& caller) {
    // With no owner column, no sign-in, or an empty id, the condition is never, so such callers
    // own no rows.
    if (owner_column.empty() || !caller.signed_in() || caller.user_id.empty()) return Condition::never();
    return Condition::equals(owner_column, caller.user_id);
}

void Schema::add(Table table) { tables_.push_back(std::move(table)); }

const Table* Schema::table(std::string_view name) const {
    for (const auto& t : tables_)
        if (t.name == name) return &t;
    return nullptr;
}

// --- Values ---

std::string quote_identifier(std::string_view name) {
    // Each inner quote is doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string_view type_name(Type type) {
    switch (type) {
        case Type::text:
            return "text";
        case Type::integer:
            return "bigint";
        case Type::real:
            return "double precision";
        case Type::boolean:
            return "boolean";
        case Type::json:
            return "json";
        case Type::timestamp:
            return "timestamp with time zone";
        case Type::uuid:
            return "uuid";
    }
    return "text";
}

Result<Value> to_stored(Type type, const json::value& v) {
    if (v.is_null()) return Value{nullptr};
    if (v.is_string()) {
        // A JSON string for a json column stays a JSON string, stored serialized with its quotes
        // rather than parsed as JSON text.
        if (type == Type::json) return Value{json::serialize(v)};
        return string_to_stored(type, v.get_string());
    }
    switch (type) {
        case Type::text:
            // A non-string for a text column is stored as its JSON text: 42 becomes "42", and true
            // becomes "true".
            return Value{json::serialize(v)};
        case Type::json:
            return Value{json::serialize(v)};
        case Type::integer:
            if (v.is_int64()) return Value{v.get_int64()};
            // An unsigned number is accepted only up to the int64 maximum.
            if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Value{static_cast<std::int64_t>(v.get_uint64())};
            break;
        case Type::real:
            if (v.is_number()) return Value{v.to_number<double>()};
            break;
        case Type::boolean:
            if (v.is_bool()) return Value{std::int64_t{v.get_bool() ? 1 : 0}};
            // For booleans, only true, false, 0 and 1 are accepted outside strings.
            if (v.is_int64() && (v.get_int64() == 0 || v.get_int64() == 1)) return Value{v.get_int64()};
            break;
        // Timestamps and uuids must arrive as strings; any other JSON value fails.
        case Type::timestamp:
        case Type::uuid:
            break;
    }
    return invalid_input(type, json::serialize(v));
}

Result<Value> text_to_stored(Type type, std::string_view text) { return string_to_stored(type, text); }

Result<void> check_length(const Column& column, const Value& stored) {
    const auto* text = std::get_if<std::string>(&stored);
    // A max_chars of zero sets no limit, and non-text values always pass.
    if (!column.max_chars || !text) return {};
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const auto chars = static_cast<std::size_t>(std::count_if(
        text->begin(), text->end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (chars <= column.max_chars) return {};
    return fail("value too long for type character varying(" + std::to_string(column.max_chars) + ")", 400, "22001");
}

Result<Value> to_stored(const Column& column, const json::value& v) {
    auto stored = to_stored(column.type, v);
    if (!stored) return stored;
    if (auto fits = check_length(column, *stored); !fits) return fits.error();
    return stored;
}

json::value to_json(Type type, const Value& stored) {
    if (std::holds_alternative<std::nullptr_t>(stored)) return nullptr;
    const auto* n = std::get_if<std::int64_t>(&stored);
    const auto* d = std::get_if<double>(&stored);
    const auto* s = std::get_if<std::string>(&stored);
    switch (type) {
        case Type::boolean:
            if (n) return *n != 0;
            if (d) return *d != 0;
            // A boolean stored as text reads true only for "1" or "true".
            return s && (*s == "1" || *s == "true");
        case Type::integer:
        case Type::real: {
            if (n) return *n;
            const double x = d ? *d : (s ? parse_real(*s).value_or(0) : 0);
            // Whole numbers below 2^53 in magnitude come out as JSON integers, so 100.0 gives 100
            // while 1.5 stays; text that fails to parse gives 0.
            if (std::trunc(x) == x && std::fabs(x) < largest_exact_integer) return static_cast<std::int64_t>(x);
            return x;
        }
        case Type::json: {
            // A stored number is returned as a number; text that does not parse as JSON comes back
            // as a JSON string.
            if (!s) return n ? json::value(*n) : json::value(*d);
            boost::system::error_code ec;
            json::value v = json::parse(*s, ec);
            return ec ? json::value(*s) : v;
        }
        case Type::text:
        case Type::timestamp:
        case Type::uuid:
            if (s) return json::value(*s);
            if (n) return json::value(std::to_string(*n));
            // A double in a text-like column is written as its JSON number text.
            return json::value(json::serialize(json::value(*d)));
    }
    return nullptr;
}

Result<std::optional<json::object>> visible_record(Db& db, const Table& table, const Caller& caller,
                                                   const json::object& record) {
    const Access read = table.access_for(Operation::select, caller);
    // Without the read right, or with a row condition of never, the record is hidden without a
    // query.
    if (!read.granted || read.rows.is_never()) return std::optional<json::object>{};
    // 1. Evaluate the rule's conditions on the record's values, as if they were a stored row of
    //    the table (under its own name, as the conditions read stored rows). A value that does
    //    not fit its column hides the record.
    std::string sql = "SELECT (" + read.rows.sql() + "), (" + read.full_rows.sql() + ") FROM (SELECT ";
    // The conditions' values come first and the column values after, matching the placeholder
    // order in the SQL text.
    std::vector<Value> params = read.rows.params();
    params.insert(params.end(), read.full_rows.params().begin(), read.full_rows.params().end());
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const Column& c = table.columns[i];
        const json::value* v = record.if_contains(c.name);
        // A column missing from the record counts as null. A value that does not convert hides the
        // record rather than failing.
        auto stored = to_stored(c.type, v ? *v : json::value(nullptr));
        if (!stored) return std::optional<json::object>{};
        params.push_back(std::move(*stored));
        sql += (i ? ", ? AS " : "? AS ") + quote_identifier(c.name);
    }
    sql += ") AS " + quote_identifier(table.name);
    auto st = db.prepare(sql);
    if (!st) return st.error();
    for (std::size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    auto row = st->step();
    if (!row) return row.error();
    if (!*row || st->integer(0) == 0) return std::optional<json::object>{};
    // The second result tells whether the whole row shows or only the limited columns.
    const bool full = st->integer(1) != 0;

    // 2. Keep what the caller may read.
    json::object visible;
    for (const auto& c : table.columns) {
        if (!read.may_use(c.name)) continue;
        const json::value* v = record.if_contains(c.name);
        // Columns the caller may not use are left out; masked and missing ones become null.
        visible[c.name] = !v || (!full && read.masked(c.name)) ? json::value(nullptr) : *v;
    }
    return std::optional<json::object>{std::move(visible)};
}

Result<json::array> read_rows(Statement& st, std::span<const Type> types) {
    json::array rows;
    for (;;) {
        auto more = st.step();
        if (!more) return more.error();
        if (!*more) break;
        json::object row;
        for (int i = 0; i < st.columns(); ++i) {
            const Type type =
                static_cast<std::size_t>(i) < types.size() ? types[static_cast<std::size_t>(i)] : Type::text;
            row[st.column_name(i)] = to_json(type, st.value(i));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<json::array> read_rows(Statement& st, const Table& table) {
    std::vector<Type> types;
    for (int i = 0; i < st.columns(); ++i) {
        const Column* c = table.column(st.column_name(i));
        // Result columns whose names match no table column, such as unaliased expressions, read as
        // text.
        types.push_back(c ? c->type : Type::text);
    }
    return read_rows(st, types);
}

}  // namespace zv::backend
