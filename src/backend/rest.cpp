/*
 * Serves the REST dialect over the public schema's tables and procedures. route checks the profile
 * headers and sends rpc/ paths to call_procedure. Otherwise it finds the table, reads the Accept
 * and Prefer headers, and parses the query string into a Query with its columns already resolved.
 * read, insert, update and remove then take the table's Access for the caller and build
 * parameterised SQL through Sql. Writes run inside in_transaction, which publishes the collected
 * TableChange records only after commit. Refusals travel as a Problem inside Checked and become
 * the error body through answer.
 */
#include "backend/rest.hpp"
#include "base/text.hpp"

#include "backend/public_schema.hpp"
#include "backend/rpc.hpp"
#include "backend/schema.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace zv::backend {

namespace {

namespace json = boost::json;

// The most rows one read returns, whatever limit was asked for (the platform's default).
constexpr std::int64_t max_rows = 1000;

// --- Answers ---

/// A refused request in the platform's error shape.
struct Problem {
    // Keeps a Problem from being made out of a bare number, so Checked<bool> and
    // Checked<std::int64_t> convert from their values.
    struct NotFromValue {
        explicit NotFromValue() = default;
    } tag{};
    // Defaults to 400, so a Problem built with only a code and a message is a bad request.
    int status = 400;
    std::string code;
    std::string message;
    std::string details;
    std::string hint;
};

// Holds either a value or a Problem. Functions below return a Problem directly to take the error
// branch, and callers pass .error() upward until route turns it into an answer.
template <class T>
using Checked = boost::system::result<T, Problem>;

net::HttpResponse answer(const Problem& p) { return rest_error(p.status, p.code, p.message, p.details, p.hint); }

Problem from_error(const Error& e) {
    // An Error without a status (0) is reported as 500; details and hint stay empty.
    return Problem{.status = e.status ? e.status : 500, .code = e.code, .message = e.message};
}

// Refusals of the access rules answer 401 to callers who are not signed in, 403 to others.
Problem denied(const Caller& caller, std::string message) {
    return Problem{
        .status = caller.role == Caller::Role::anon ? 401 : 403, .code = "42501", .message = std::move(message)};
}

Problem table_denied(const Caller& caller, const Table& t) {
    return denied(caller, "permission denied for table " + std::string(t.name));
}

Problem row_refused(const Caller& caller, const Table& t) {
    return denied(caller, "new row violates row-level security policy for table \"" + std::string(t.name) + "\"");
}

Problem unknown_column(const Table& t, std::string_view name) {
    return Problem{.status = 400,
                   .code = "42703",
                   .message = "column " + std::string(t.name) + "." + std::string(name) + " does not exist"};
}

// Used for columns named by a request body or by columns=, whereas unknown_column covers names in
// the query string.
Problem unknown_body_column(const Table& t, std::string_view name) {
    return Problem{.status = 400,
                   .code = "PGRST204",
                   .message = "Could not find the '" + std::string(name) + "' column of '" + std::string(t.name) +
                              "' in the schema cache"};
}

Problem invalid_json() { return Problem{.status = 400, .code = "PGRST102", .message = "Empty or invalid json"}; }

// A query parameter that does not parse, pointing at the first character that could not be read.
Problem parse_problem(std::string_view what, std::string_view text, std::size_t at, std::string_view expected) {
    // at is a 0-based offset into text, shown 1-based as the column. For "not.eq" with at 6, the
    // message says column 7 and the details say unexpected end of input.
    const std::string unexpected =
        at < text.size() ? "unexpected \"" + std::string(1, text[at]) + "\"" : "unexpected end of input";
    return Problem{.status = 400,
                   .code = "PGRST100",
                   .message = "\"failed to parse " + std::string(what) + " (" + std::string(text) +
                              ")\" (line 1, column " + std::to_string(at + 1) + ")",
                   .details = unexpected + " expecting " + std::string(expected)};
}

Problem not_single(std::size_t rows) {
    return Problem{.status = 406,
                   .code = "PGRST116",
                   .message = "Cannot coerce the result to a single JSON object",
                   .details = "The result contains " + std::to_string(rows) + " rows"};
}

// join({"a","b"}, ", ") gives "a, b"; an empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : std::string{}) + parts[i];
    return out;
}

// Database refusals (constraints) in the platform's words; anything else is our fault.
Problem from_database(const Table& t, const Error& e) {
    // Errors that already carry a client status pass through unchanged. For the rest, the text
    // after "constraint failed: " names the offending columns; when the marker is absent, subject
    // and columns stay empty.
    if (e.status == 400 || e.status == 401 || e.status == 403 || e.status == 404) return from_error(e);
    const std::string marker = "constraint failed: ";
    const auto at = e.message.find(marker);
    const std::string subject = at == std::string::npos ? std::string{} : e.message.substr(at + marker.size());
    // "profiles.user_id, profiles.role" -> {"user_id", "role"}
    std::vector<std::string> columns;
    // Splits on ", " and drops each table prefix, so "profiles.user_id, profiles.role" yields
    // {"user_id", "role"}.
    for (std::string_view rest = subject; !rest.empty();) {
        const auto comma = rest.find(", ");
        std::string_view item = rest.substr(0, comma);
        if (const auto dot = item.find('.'); dot != std::string_view::npos) item.remove_prefix(dot + 1);
        columns.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    const std::string table(t.name);
    // Both codes become a 409 duplicate key answer. 1555 is always named <table>_pkey, and so is
    // 2067 when its columns equal the primary key. Otherwise table profiles with columns user_id
    // and role is named "profiles_user_id_role_key".
    if (e.code == "2067" || e.code == "1555") {
        const auto key = t.primary_key();
        const bool primary = e.code == "1555" || std::vector<std::string>(key.begin(), key.end()) == columns;
        const std::string constraint = primary ? table + "_pkey" : table + "_" + join(columns, "_") + "_key";
        return Problem{.status = 409,
                       .code = "23505",
                       .message = "duplicate key value violates unique constraint \"" + constraint + "\"",
                       .details = "Key (" + join(columns, ", ") + ") already exists."};
    }
    // Only the first parsed column is named; with no parsed column, the name in the message is
    // empty.
    if (e.code == "1299")
        return Problem{.status = 400,
                       .code = "23502",
                       .message = "null value in column \"" + (columns.empty() ? std::string{} : columns[0]) +
                                  "\" of relation \"" + table + "\" violates not-null constraint"};
    if (e.code == "787") {
        std::string constraint = table + "_fkey";
        // Each column with references overwrites the name, so the last such column in table order
        // names the constraint; with none, the name stays <table>_fkey.
        for (const auto& c : t.columns)
            if (!c.references.empty()) constraint = table + "_" + std::string(c.name) + "_fkey";
        return Problem{.status = 409,
                       .code = "23503",
                       .message = "insert or update on table \"" + table + "\" violates foreign key constraint \"" +
                                  constraint + "\""};
    }
    // The check answer quotes the whole subject text without splitting it.
    if (e.code == "275")
        return Problem{
            .status = 400,
            .code = "23514",
            .message = "new row for relation \"" + table + "\" violates check constraint \"" + subject + "\""};
    // Any other database failure is logged with its own message and answered with a generic 500,
    // so that message appears only in the log.
    log::error("[Rest] {} failed: {}", table, e.message);
    return Problem{.status = 500, .code = "XX000", .message = "The request could not be completed"};
}

// --- Small text helpers ---

using base::trim;

std::string lower(std::string_view s) { return base::lower_ascii(s); }

// Always returns at least one piece and keeps empty pieces: "" gives {""}, and "a,,b" gives {"a",
// "", "b"}. The pieces are views into s's storage.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = s.find(separator);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// The whole text must be one integer that fits int64 and is not negative. "12" gives 12; "",
// "12x", "-1", "+1" and values past the int64 range give nullopt.
std::optional<std::int64_t> non_negative(std::string_view text) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

// A column list as on_conflict= and columns= give it: names, each optionally in double quotes.
std::vector<std::string> name_list(std::string_view text) {
    std::vector<std::string> names;
    for (auto item : split(text, ',')) {
        item = trim(item);
        // Turns "\"id\", name" into {id, name}. Only a pair of quotes around the whole item is
        // removed, and empty items are kept as empty names.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        names.emplace_back(item);
    }
    return names;
}

// --- Request headers ---

struct Prefer {
    enum class Resolution { none, merge, ignore };
    bool representation = false;
    bool count = false;
    bool missing_default = false;
    Resolution resolution = Resolution::none;
};

// Reads every Prefer header and each comma-separated token in order, so a later token overrides an
// earlier one: "return=representation, return=minimal" ends with no representation. Any count=
// value turns counting on, and unknown tokens are ignored.
Prefer read_prefer(const net::HttpRequest& r) {
    Prefer p;
    for (const auto& [name, value] : r.headers) {
        if (name != "prefer") continue;
        for (auto token : split(value, ',')) {
            token = trim(token);
            if (token == "return=representation")
                p.representation = true;
            else if (token == "return=minimal" || token == "return=headers-only")
                p.representation = false;
            else if (token.starts_with("count="))
                p.count = true;
            else if (token == "resolution=merge-duplicates")
                p.resolution = Prefer::Resolution::merge;
            else if (token == "resolution=ignore-duplicates")
                p.resolution = Prefer::Resolution::ignore;
            else if (token == "missing=default")
                p.missing_default = true;
        }
    }
    return p;
}

// True when the client asked for one object instead of an array.
Checked<bool> wants_object(const net::HttpRequest& r) {
    // Media parameters after ';' are dropped and case is ignored. One object type anywhere in the
    // list asks for an object, and an empty header asks for an array. A list with no
    // JSON-compatible type, such as "text/html", gives 406.
    const std::string_view accept = r.header("accept");
    if (trim(accept).empty()) return false;
    bool acceptable = false, object = false;
    for (auto item : split(accept, ',')) {
        const std::string media = lower(trim(item.substr(0, item.find(';'))));
        if (media == "application/vnd.pgrst.object+json" || media == "application/vnd.pgrst.object") {
            object = acceptable = true;
        } else if (media.empty() || media == "*/*" || media == "application/*" || media == "application/json") {
            acceptable = true;
        }
    }
    if (!acceptable)
        return Problem{.status = 406,
                       .code = "PGRST107",
                       .message = "None of these media types are available: " + std::string(accept)};
    return object;
}

std::optional<Problem> check_schema_headers(const net::HttpRequest& r) {
    // The read and write profile headers must each be absent, blank or exactly "public"; the first
    // other value refuses the request with 406.
    for (std::string_view header : {"accept-profile", "content-profile"}) {
        const std::string_view schema = trim(r.header(header));
        if (!schema.empty() && schema != "public")
            return Problem{.status = 406,
                           .code = "PGRST106",
                           .message = "Invalid schema: " + std::string(schema),
                           .hint = "Only the following schemas are exposed: public"};
    }
    return std::nullopt;
}

// --- The query string ---

enum class Op { eq, neq, gt, gte, lt, lte, like, ilike, in, is_null, is_not_null, is_true, is_false };

// One column filter. values holds the operands bound into the SQL: one for comparisons and
// like/ilike (the converted pattern), one per list item for in, and none for the is forms.
struct Filter {
    const Column* column = nullptr;
    Op op = Op::eq;
    bool negate = false;
    std::vector<Value> values;
};

// One term of order=. parse_order sets nulls_first in both branches, whether or not a nulls
// modifier was given.
struct OrderTerm {
    const Column* column = nullptr;
    bool descending = false;
    bool nulls_first = false;
};

// A returned column and the key it is output under: the alias from select=, or else the column's
// own name.
struct Output {
    const Column* column = nullptr;
    std::string name;
};

// all_columns starts true, so a request without select= returns every column the caller may read.
// limit stays unset unless asked for, and read caps it. columns is set only by columns=, and it
// then decides which body keys an insert takes.
struct Query {
    bool all_columns = true;
    std::vector<Output> select;
    std::vector<Filter> filters;
    std::vector<OrderTerm> order;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    std::vector<const Column*> on_conflict;
    std::optional<std::vector<const Column*>> columns;
};

// Names the query string uses for itself rather than for filters.
bool reserved_parameter(std::string_view name) {
    // Used only for rpc GET requests, so that these keys are not passed to procedures as
    // arguments.
    return name == "select" || name == "order" || name == "limit" || name == "offset" || name == "on_conflict" ||
           name == "columns" || name == "apikey";
}

// A LIKE pattern ("*" and "%" any run, "_" one character, "\" escapes) as a GLOB pattern,
// so that `like` keeps its case-sensitive meaning.
std::string like_to_glob(std::string_view pattern) {
    // "a\_b*" becomes "a_b*", and "50%?" becomes "50*[?]". GLOB's own ? and [ are wrapped in
    // brackets so they match themselves, and a lone trailing backslash is kept as a literal
    // character.
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == '*' || next == '?' || next == '[')
                out += std::string("[") + next + "]";
            else
                out.push_back(next);
        } else if (c == '*' || c == '%') {
            out.push_back('*');
        } else if (c == '_') {
            out.push_back('?');
        } else if (c == '?' || c == '[') {
            out += std::string("[") + c + "]";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Only * is turned into %. Everything else, backslash escapes included, goes to LIKE, which
// filter_sql runs with ESCAPE '\'.
std::string ilike_pattern(std::string_view pattern) {
    std::string out(pattern);
    std::replace(out.begin(), out.end(), '*', '%');
    return out;
}

// The items of "(a,b,"c,d")": commas separate, double quotes keep commas and parentheses,
// backslash escapes inside quotes.
std::optional<std::vector<std::string>> in_list(std::string_view text) {
    // The text must be wrapped in parentheses; "()" gives an empty list, and "(a,)" gives {"a",
    // ""}.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::string current;
    bool quoted = false, was_quoted = false;
    // A quote opens only at the start of an item, and after a quoted item only a comma may follow.
    // So ("a"b) and an unclosed quote give nullopt, while (1,"a,b",x) gives {"1", "a,b", "x"}.
    // Backslash escapes only inside quotes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                current.push_back(text[++i]);
            else if (c == '"')
                quoted = false;
            else
                current.push_back(c);
        } else if (c == '"' && current.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            items.push_back(std::move(current));
            current.clear();
            was_quoted = false;
        } else {
            if (was_quoted) return std::nullopt;  // text after a closing quote
            current.push_back(c);
        }
    }
    if (quoted) return std::nullopt;
    items.push_back(std::move(current));
    return items;
}

constexpr std::string_view operators_expected = "\"not\" or operator (eq, gt, ...)";

// raw is the parameter's value: "not.in.(1,2)" sets negate, op "in" and operand "(1,2)". at
// records where the operator starts in raw (4 after "not."), so parse_problem can point at the
// right column.
Checked<Filter> parse_filter(const Column& column, std::string_view raw) {
    Filter f{.column = &column};
    std::string_view v = raw;
    std::size_t at = 0;
    if (v.starts_with("not.")) {
        f.negate = true;
        v.remove_prefix(4);
        at = 4;
    }
    const auto dot = v.find('.');
    // With no dot after the optional "not.", there is no operator; "5" is reported at its end,
    // column 2.
    if (dot == std::string_view::npos) return parse_problem("filter", raw, at + v.size(), operators_expected);
    const std::string_view op = v.substr(0, dot);
    const std::string_view operand = v.substr(dot + 1);
    auto one_value = [&](Op o) -> Checked<Filter> {
        // Comparison operands are converted with the column's type, so a text that does not fit
        // the type refuses the request with that conversion's error.
        auto value = text_to_stored(column.type, operand);
        if (!value) return from_error(value.error());
        f.op = o;
        f.values.push_back(std::move(*value));
        return f;
    };
    if (op == "eq") return one_value(Op::eq);
    if (op == "neq") return one_value(Op::neq);
    if (op == "gt") return one_value(Op::gt);
    if (op == "gte") return one_value(Op::gte);
    if (op == "lt") return one_value(Op::lt);
    if (op == "lte") return one_value(Op::lte);
    if (op == "like" || op == "ilike") {
        f.op = op == "like" ? Op::like : Op::ilike;
        // like and ilike operands are stored as pattern text and are not converted to the column's
        // type.
        f.values.emplace_back(op == "like" ? like_to_glob(operand) : ilike_pattern(operand));
        return f;
    }
    if (op == "in") {
        // Each list item is converted like a single operand; "()" gives an in filter with no
        // values.
        auto items = in_list(operand);
        if (!items) return parse_problem("filter", raw, at + dot + 1, "\"(\" and a list of values");
        f.op = Op::in;
        for (const auto& item : *items) {
            auto value = text_to_stored(column.type, item);
            if (!value) return from_error(value.error());
            f.values.push_back(std::move(*value));
        }
        return f;
    }
    if (op == "is") {
        // Case is ignored, and unknown is read the same as null.
        const std::string what = lower(operand);
        if (what == "null" || what == "unknown")
            f.op = Op::is_null;
        else if (what == "not_null")
            f.op = Op::is_not_null;
        else if (what == "true")
            f.op = Op::is_true;
        else if (what == "false")
            f.op = Op::is_false;
        else
            return parse_problem("filter", raw, at + dot + 1, "null, not_null, true, false or unknown");
        return f;
    }
    // An unknown operator, as in "foo.1", is reported at the operator's first character.
    return parse_problem("filter", raw, at, operators_expected);
}

// "name.desc.nullslast,id" gives two terms. A direction must come before a nulls modifier and
// neither may repeat, so "name.nullsfirst.desc" is refused at desc. Modifiers are compared without
// trimming.
Checked<std::vector<OrderTerm>> parse_order(const Table& t, std::string_view raw) {
    std::vector<OrderTerm> terms;
    std::size_t offset = 0;
    for (auto item : split(raw, ',')) {
        const auto parts = split(item, '.');
        const std::string_view name = trim(parts[0]);
        if (name.empty()) return parse_problem("order", raw, offset, "field name");
        const Column* c = t.column(name);
        if (!c) return unknown_column(t, name);
        OrderTerm term{.column = c};
        bool direction_seen = false, nulls_seen = false;
        // at is the offset in raw of the modifier being read; offset is where the current item
        // starts, and it advances past the item and its comma.
        std::size_t at = offset + parts[0].size() + 1;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string_view m = parts[i];
            if ((m == "asc" || m == "desc") && !direction_seen && !nulls_seen) {
                term.descending = m == "desc";
                direction_seen = true;
            } else if ((m == "nullsfirst" || m == "nullslast") && !nulls_seen) {
                term.nulls_first = m == "nullsfirst";
                nulls_seen = true;
            } else {
                return parse_problem("order", raw, at, "\"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
            }
            at += m.size() + 1;
        }
        // Without a nulls modifier, nulls sort as if larger than every value.
        if (!nulls_seen) term.nulls_first = term.descending;
        terms.push_back(term);
        offset += item.size() + 1;
    }
    return terms;
}

// Allows only letters, digits, underscore and space; used to check aliases.
bool plain_name(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ' '; });
}

// "*" may be combined with named columns: "*,n:name" sets all_columns and also outputs name as n.
// all_columns is cleared first, so a select= without "*" returns only its named columns.
Checked<std::vector<Output>> parse_select(const Table& t, std::string_view raw, bool& all_columns) {
    std::vector<Output> out;
    all_columns = false;
    for (auto item : split(raw, ',')) {
        item = trim(item);
        if (item == "*") {
            all_columns = true;
            continue;
        }
        // Embedding a related table is not served. "a:author!fk(name)" has its alias and !hint
        // dropped and is refused naming 'author'.
        if (const auto paren = item.find('('); paren != std::string_view::npos) {
            std::string_view related = item.substr(0, paren);
            if (const auto colon = related.find(':'); colon != std::string_view::npos) related.remove_prefix(colon + 1);
            return Problem{.status = 400,
                           .code = "PGRST200",
                           .message = "Could not find a relationship between '" + std::string(t.name) + "' and '" +
                                      std::string(trim(related.substr(0, related.find('!')))) +
                                      "' in the schema cache"};
        }
        // item is a view into raw, so the pointer difference is its offset for the error column.
        if (item.find("->") != std::string_view::npos || item.find("::") != std::string_view::npos || item.empty())
            return parse_problem("select parameter", raw, static_cast<std::size_t>(item.data() - raw.data()),
                                 "field name (JSON paths and casts are not served)");
        std::string_view alias, name = item;
        if (const auto colon = item.find(':'); colon != std::string_view::npos) {
            alias = trim(item.substr(0, colon));
            name = trim(item.substr(colon + 1));
            if (!plain_name(alias))
                return parse_problem("select parameter", raw, static_cast<std::size_t>(item.data() - raw.data()),
                                     "alias");
        }
        const Column* c = t.column(name);
        if (!c) return unknown_column(t, name);
        out.push_back(Output{.column = c, .name = std::string(alias.empty() ? name : alias)});
    }
    return out;
}

Checked<Query> parse_query(const Table& t, const net::Fields& params) {
    Query q;
    bool seen_select = false, seen_order = false, seen_limit = false, seen_offset = false;
    for (const auto& [key, value] : params) {
        if (key == "select") {
            // Only the first select=, order=, limit= and offset= count, and later repeats are
            // skipped. An empty select= leaves all_columns set, so every readable column is
            // returned.
            if (seen_select) continue;
            seen_select = true;
            if (trim(value).empty()) continue;
            auto select = parse_select(t, value, q.all_columns);
            if (!select) return select.error();
            q.select = std::move(*select);
        } else if (key == "order") {
            if (seen_order) continue;
            seen_order = true;
            auto order = parse_order(t, value);
            if (!order) return order.error();
            q.order = std::move(*order);
        } else if (key == "limit" || key == "offset") {
            bool& seen = key == "limit" ? seen_limit : seen_offset;
            if (seen) continue;
            seen = true;
            auto n = non_negative(value);
            if (!n)
                return parse_problem(key == "limit" ? "limit parameter" : "offset parameter", value, 0,
                                     "a non-negative integer");
            if (key == "limit")
                q.limit = *n;
            else
                q.offset = *n;
        } else if (key == "on_conflict") {
            // Repeated on_conflict= parameters add to the same key.
            for (const auto& name : name_list(value)) {
                const Column* c = t.column(name);
                if (!c) return unknown_column(t, name);
                q.on_conflict.push_back(c);
            }
        } else if (key == "columns") {
            // A later columns= replaces an earlier one; names are de-duplicated in first-seen
            // order.
            std::vector<const Column*> columns;
            for (const auto& name : name_list(value)) {
                const Column* c = t.column(name);
                if (!c) return unknown_body_column(t, name);
                if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
            }
            q.columns = std::move(columns);
        } else if (key == "apikey") {
            continue;
        } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
            // Logic trees are refused outright rather than looked up as column names.
            return parse_problem("logic tree", value, 0, "a column filter (or= and and= are not served)");
        } else {
            // Every other key names a column filter. Repeated keys each add a filter, and
            // where_sql ANDs all filters together.
            const Column* c = t.column(key);
            if (!c) return unknown_column(t, key);
            auto f = parse_filter(*c, value);
            if (!f) return f.error();
            q.filters.push_back(std::move(*f));
        }
    }
    return q;
}

// --- Building SQL ---

class Sql {
public:
    // Text and values grow in step. Each bind writes one ? and appends its value, so params()
    // order is placeholder order, and pieces must be appended in the order they appear in the
    // statement.
    Sql& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    Sql& bind(Value v) {
        text_ += '?';
        params_.push_back(std::move(v));
        return *this;
    }
    // The parentheses keep the condition as one term within the surrounding AND; its values are
    // appended after any bound so far.
    Sql& condition(const Condition& c) {
        text_ += '(';
        text_ += c.sql();
        text_ += ')';
        params_.insert(params_.end(), c.params().begin(), c.params().end());
        return *this;
    }
    [[nodiscard]] const std::vector<Value>& params() const { return params_; }

    /// Prepares the statement and binds every value.
    [[nodiscard]] Result<Statement> prepare(Db& db) const {
        auto st = db.prepare(text_);
        if (!st) return st.error();
        rebind(*st);
        return st;
    }
    /// Binds the values again after a reset, replacing the last one by `last`.
    void rebind(Statement& st, std::optional<Value> last = std::nullopt) const {
        // Placeholders are numbered from 1. When last is given, the final value is replaced;
        // read_back uses this to reuse one statement for each row id, so that id must be the last
        // value bound.
        for (std::size_t i = 0; i < params_.size(); ++i)
            st.bind(static_cast<int>(i + 1), last && i + 1 == params_.size() ? *last : params_[i]);
    }

private:
    std::string text_;
    std::vector<Value> params_;
};

// A column as the reader sees it: masked columns read as null outside the fully visible rows.
void column_sql(Sql& sql, const Column& c, const Access& read) {
    // A masked column yields its value only where full_rows holds for the row, and NULL elsewhere.
    // Filters and ordering use the same expression, so they see the same nulls the reader sees.
    if (read.masked(c.name)) {
        sql << "CASE WHEN ";
        sql.condition(read.full_rows);
        sql << " THEN " << quote_identifier(c.name) << " END";
    } else {
        sql << quote_identifier(c.name);
    }
}

void filter_sql(Sql& sql, const Filter& f, const Access& read) {
    // Negation wraps the whole comparison in NOT (...).
    if (f.negate) sql << "NOT (";
    column_sql(sql, *f.column, read);
    auto compare = [&](std::string_view op) {
        sql << op;
        sql.bind(f.values.at(0));
    };
    switch (f.op) {
        case Op::eq:
            compare(" = ");
            break;
        case Op::neq:
            compare(" <> ");
            break;
        case Op::gt:
            compare(" > ");
            break;
        case Op::gte:
            compare(" >= ");
            break;
        case Op::lt:
            compare(" < ");
            break;
        case Op::lte:
            compare(" <= ");
            break;
        case Op::like:
            compare(" GLOB ");
            break;
        case Op::ilike:
            compare(" LIKE ");
            sql << " ESCAPE '\\'";
            break;
        case Op::in:
            sql << " IN (";
            for (std::size_t i = 0; i < f.values.size(); ++i) {
                if (i) sql << ", ";
                sql.bind(f.values[i]);
            }
            sql << ")";
            break;
        case Op::is_null:
            sql << " IS NULL";
            break;
        case Op::is_not_null:
            sql << " IS NOT NULL";
            break;
        case Op::is_true:
            // is.true and is.false compare against 1 and 0 with IS, so a null matches neither.
            sql << " IS 1";
            break;
        case Op::is_false:
            sql << " IS 0";
            break;
    }
    if (f.negate) sql << ")";
}

void where_sql(Sql& sql, const Condition& rows, const std::vector<Filter>& filters, const Access& read) {
    // The rule's rows come first, and each filter is ANDed after them.
    sql << " WHERE ";
    sql.condition(rows);
    for (const auto& f : filters) {
        sql << " AND ";
        filter_sql(sql, f, read);
    }
}

// Rows come back in the order asked for, then in the order they were stored.
void order_sql(Sql& sql, const std::vector<OrderTerm>& order, const Access& read) {
    // Each term ends with ", ", which the final rowid completes; with no terms the clause is just
    // ORDER BY rowid.
    sql << " ORDER BY ";
    for (const auto& term : order) {
        column_sql(sql, *term.column, read);
        sql << (term.descending ? " DESC" : " ASC") << (term.nulls_first ? " NULLS FIRST, " : " NULLS LAST, ");
    }
    sql << "rowid";
}

// The columns a read returns: those asked for, or every column the caller may read.
Checked<std::vector<Output>> outputs(const Table& t, const Query& q, const Access& read, const Caller& caller) {
    // Unreadable columns are silently left out of "*", while a named unreadable column refuses the
    // request. "*,name" outputs name twice.
    std::vector<Output> out;
    if (q.all_columns)
        for (const auto& c : t.columns)
            if (read.may_use(c.name)) out.push_back(Output{.column = &c, .name = std::string(c.name)});
    for (const auto& o : q.select) {
        if (!read.may_use(o.column->name)) return table_denied(caller, t);
        out.push_back(o);
    }
    return out;
}

void select_list_sql(Sql& sql, const std::vector<Output>& out, const Access& read) {
    // With no outputs the statement still needs a select list; read_outputs then turns each row
    // into {}.
    if (out.empty()) sql << "NULL AS \"\"";  // no column: rows are read, nothing shown
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) sql << ", ";
        column_sql(sql, *out[i].column, read);
        sql << " AS " << quote_identifier(out[i].name);
    }
}

Result<json::array> read_outputs(Statement& st, const std::vector<Output>& out) {
    std::vector<Type> types;
    for (const auto& o : out) types.push_back(o.column->type);
    auto rows = read_rows(st, types);
    // Errors and ordinary outputs are returned as read; only the no-column case is rewritten.
    if (!rows || !out.empty()) return rows;
    for (auto& row : *rows) row = json::object{};
    return rows;
}

// --- Reading and writing rows by their row id ---

Checked<json::object> stored_record(Db& db, const Table& t, std::int64_t rowid) {
    // Reads every stored column by rowid, without masking, for change records; a missing row gives
    // an empty object.
    Sql sql;
    sql << "SELECT * FROM " << quote_identifier(t.name) << " WHERE rowid = ";
    sql.bind(rowid);
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto rows = read_rows(*st, t);
    if (!rows) return from_database(t, rows.error());
    if (rows->empty()) return json::object{};
    return rows->at(0).as_object();
}

Checked<bool> satisfies(Db& db, const Table& t, std::int64_t rowid, const Condition& c) {
    // A condition known to be always or never true is answered without a query. Otherwise, one
    // step tells whether the row matched.
    if (c.is_always()) return true;
    if (c.is_never()) return false;
    Sql sql;
    sql << "SELECT 1 FROM " << quote_identifier(t.name) << " WHERE rowid = ";
    sql.bind(rowid);
    sql << " AND ";
    sql.condition(c);
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto found = st->step();
    if (!found) return from_database(t, found.error());
    return *found;
}

// The written rows as the caller may read them, in the order written.
Checked<json::array> read_back(Db& db, const Table& t, const Access& read, const std::vector<Output>& out,
                               const std::vector<std::int64_t>& rowids) {
    json::array rows;
    if (rowids.empty()) return rows;
    // One statement is prepared for the first id; for each id it is reset and rebound to that id.
    // Ids outside read.rows return nothing and are dropped, so the result can be shorter than
    // rowids.
    Sql sql;
    sql << "SELECT ";
    select_list_sql(sql, out, read);
    sql << " FROM " << quote_identifier(t.name) << " WHERE ";
    sql.condition(read.rows);
    sql << " AND rowid = ";
    sql.bind(rowids.front());
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    for (const auto rowid : rowids) {
        st->reset();
        sql.rebind(*st, Value{rowid});
        auto one = read_outputs(*st, out);
        if (!one) return from_database(t, one.error());
        for (auto& row : *one) rows.push_back(std::move(row));
    }
    return rows;
}

using RowValues = std::vector<std::pair<const Column*, Value>>;

Checked<std::int64_t> insert_row(Db& db, const Table& t, const RowValues& row) {
    Sql sql;
    sql << "INSERT INTO " << quote_identifier(t.name);
    // A row with no values, such as an insert of {}, inserts DEFAULT VALUES.
    if (row.empty()) {
        sql << " DEFAULT VALUES";
    } else {
        sql << " (";
        for (std::size_t i = 0; i < row.size(); ++i) sql << (i ? ", " : "") << quote_identifier(row[i].first->name);
        sql << ") VALUES (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) sql << ", ";
            sql.bind(row[i].second);
        }
        sql << ")";
    }
    sql << " RETURNING rowid";
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto done = st->step();
    if (!done) return from_database(t, done.error());
    // The statement returns rowid, so a successful step with no row is reported as an internal
    // failure.
    if (!*done) return Problem{.status = 500, .code = "XX000", .message = "The row was not stored"};
    return st->integer(0);
}

Checked<void> update_row(Db& db, const Table& t, std::int64_t rowid, const RowValues& values) {
    // No values means no statement, and nothing changes.
    if (values.empty()) return {};
    Sql sql;
    sql << "UPDATE " << quote_identifier(t.name) << " SET ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        sql << (i ? ", " : "") << quote_identifier(values[i].first->name) << " = ";
        sql.bind(values[i].second);
    }
    sql << " WHERE rowid = ";
    sql.bind(rowid);
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    if (auto r = st->run(); !r) return from_database(t, r.error());
    return {};
}

// The row holding the same unique key as `row`, if any. Rows missing a key column, or
// holding null in one, never conflict.
Checked<std::optional<std::int64_t>> conflicting_row(Db& db, const Table& t, const std::vector<const Column*>& key,
                                                     const RowValues& row) {
    Sql sql;
    // WHERE 1 lets each key column add an AND. A key column missing from row, or bound to null,
    // means no conflicting row is returned; for key (email), a row with email null finds none.
    sql << "SELECT rowid FROM " << quote_identifier(t.name) << " WHERE 1";
    for (const Column* c : key) {
        auto it = std::find_if(row.begin(), row.end(), [&](const auto& cv) { return cv.first == c; });
        if (it == row.end() || std::holds_alternative<std::nullptr_t>(it->second)) return std::optional<std::int64_t>{};
        sql << " AND " << quote_identifier(c->name) << " = ";
        sql.bind(it->second);
    }
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto found = st->step();
    if (!found) return from_database(t, found.error());
    if (!*found) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->integer(0)};
}

// --- Request bodies ---

Checked<json::value> json_body(const net::HttpRequest& r) {
    // An unparsable body and a JSON null both give PGRST102.
    auto body = parse_json_body(r.body);
    if (!body || body->is_null()) return invalid_json();
    return *body;
}

// The rows of an insert body (one object or an array of objects) as column values.
Checked<std::vector<RowValues>> insert_rows(const Table& t, const json::value& body, const Query& q,
                                            const Prefer& prefer) {
    // Accepts one object or an array of objects. Any other body, or an array holding a non-object,
    // is invalid JSON, and an empty array gives no rows.
    std::vector<const json::object*> objects;
    if (body.is_object()) {
        objects.push_back(&body.get_object());
    } else if (body.is_array()) {
        for (const auto& item : body.get_array()) {
            if (!item.is_object()) return invalid_json();
            objects.push_back(&item.get_object());
        }
    } else {
        return invalid_json();
    }
    // 1. Which columns: those named by columns=, else the keys of the objects, which must agree.
    std::vector<const Column*> columns;
    // With columns=, the listed columns are read from every object and other keys are ignored.
    // Without it, the first object's keys decide and each object must hold exactly those keys, so
    // [{a:1,b:2},{a:3}] is refused.
    if (q.columns) {
        columns = *q.columns;
    } else if (!objects.empty()) {
        for (const auto& [key, value] : *objects.front()) {
            const Column* c = t.column(key);
            if (!c) return unknown_body_column(t, key);
            columns.push_back(c);
        }
        for (const auto* o : objects) {
            bool same = o->size() == columns.size();
            for (const Column* c : columns) same = same && o->contains(c->name);
            if (!same) return Problem{.status = 400, .code = "PGRST102", .message = "All object keys must match"};
        }
    }
    // 2. The values, each checked against its column's type.
    std::vector<RowValues> rows;
    for (const auto* o : objects) {
        RowValues row;
        for (const Column* c : columns) {
            const json::value* v = o->if_contains(c->name);
            // A listed column missing from an object is left out under missing=default, so the
            // database default applies; otherwise it is stored as null.
            if (!v && prefer.missing_default) continue;
            auto stored = to_stored(c->type, v ? *v : json::value(nullptr));
            if (!stored) return from_error(stored.error());
            row.emplace_back(c, std::move(*stored));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every key must be a column. An empty object gives no values, and update then reaches no rows.
Checked<RowValues> update_values(const Table& t, const json::value& body) {
    if (!body.is_object()) return invalid_json();
    RowValues values;
    for (const auto& [key, value] : body.get_object()) {
        const Column* c = t.column(key);
        if (!c) return unknown_body_column(t, key);
        auto stored = to_stored(c->type, value);
        if (!stored) return from_error(stored.error());
        values.emplace_back(c, std::move(*stored));
    }
    return values;
}

// Refuses the whole request if any written column is one the rule withholds.
std::optional<Problem> check_writable(const Table& t, const Access& access, const RowValues& row,
                                      const Caller& caller) {
    for (const auto& [column, value] : row)
        if (!access.may_use(column->name)) return table_denied(caller, t);
    return std::nullopt;
}

// --- Responses ---

net::HttpResponse json_answer(int status, const json::value& body, bool object) {
    net::HttpResponse res = net::HttpResponse::json(status, json::serialize(body));
    res.content_type = object ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8";
    return res;
}

std::string content_range(std::int64_t offset, std::size_t rows, std::optional<std::int64_t> total) {
    const std::string range =
        rows == 0 ? std::string("*")
                  : std::to_string(offset) + "-" + std::to_string(offset + static_cast<std::int64_t>(rows) - 1);
    return range + "/" + (total ? std::to_string(*total) : std::string("*"));
}

// The written rows as asked: nothing, an array, or the one object; the range counts the rows
// written, with the total when a count was asked for.
net::HttpResponse write_answer(int status, const Prefer& prefer, bool object, const json::array& rows,
                               std::size_t written) {
    // With representation, a 201 stays 201 and a 204 becomes 200 with the rows, and object answers
    // send the first row. Without representation, the status is kept and the body is empty.
    net::HttpResponse res =
        prefer.representation ? json_answer(status == 201 ? 201 : 200, object ? rows.at(0) : json::value(rows), object)
                              : net::HttpResponse::empty(status);
    std::optional<std::int64_t> total;
    if (prefer.count) total = static_cast<std::int64_t>(written);
    // The range always starts at 0 and counts the rows written, not only those readable in the
    // body.
    res.headers.emplace_back("Content-Range", content_range(0, written, total));
    return res;
}

// --- The service ---

class RestService final : public Service {
public:
    // The schema and the procedure registry are built once per service.
    explicit RestService(BackendContext& ctx) : ctx_(ctx), schema_(public_schema()) {
        add_profile_procedures(procedures_);
    }

    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        // Any exception escaping route, for example from an out-of-range at(), is logged and
        // answered as a generic 500.
        try {
            ex.respond(route(r, path, caller));
        } catch (const std::exception& e) {
            log::error("[Rest] {} {} failed: {}", r.method, r.path, e.what());
            ex.respond(rest_error(500, "XX000", "The request could not be completed"));
        }
    }

private:
    // The profile headers are checked first, and rpc/ paths go to procedures before any table
    // lookup. Accept and the query string are validated before the method, so a bad query with an
    // unsupported method reports the query problem.
    net::HttpResponse route(const net::HttpRequest& r, std::string_view path, const Caller& caller) {
        if (auto p = check_schema_headers(r)) return answer(*p);
        if (path.starts_with("rpc/")) return call_procedure(r, path.substr(4), caller);
        const Table* t = schema_.table(path);
        if (!t)
            return answer(Problem{.status = 404,
                                  .code = "42P01",
                                  .message = "relation \"public." + std::string(path) + "\" does not exist"});
        const auto object = wants_object(r);
        if (!object) return answer(object.error());
        auto query = parse_query(*t, net::parse_form(r.query));
        if (!query) return answer(query.error());
        const Prefer prefer = read_prefer(r);
        Checked<net::HttpResponse> res =
            Problem{.status = 405, .code = "PGRST117", .message = "Unsupported HTTP method: " + r.method};
        if (r.method == "GET" || r.method == "HEAD")
            res = read(r, *t, *query, prefer, *object, caller);
        else if (r.method == "POST")
            res = insert(r, *t, *query, prefer, *object, caller);
        else if (r.method == "PATCH")
            res = update(r, *t, *query, prefer, *object, caller);
        else if (r.method == "DELETE")
            res = remove(*t, *query, prefer, *object, caller);
        return res ? std::move(*res) : answer(res.error());
    }

    // GET and HEAD: the rows the rule lets the caller see, filtered, ordered and paged.
    Checked<net::HttpResponse> read(const net::HttpRequest& r, const Table& t, Query q, const Prefer& prefer,
                                    bool object, const Caller& caller) {
        const Access access = t.access_for(Operation::select, caller);
        if (!access.granted) return table_denied(caller, t);
        // Filtering or ordering on a column the caller may not read refuses the request rather
        // than ignoring the term.
        for (const auto& f : q.filters)
            if (!access.may_use(f.column->name)) return table_denied(caller, t);
        for (const auto& o : q.order)
            if (!access.may_use(o.column->name)) return table_denied(caller, t);
        auto out = outputs(t, q, access, caller);
        if (!out) return out.error();

        // 1. The page: limit and offset, else the Range header, never more than max_rows.
        if (!q.limit && q.offset == 0) {
            // The Range header is used only when neither limit= nor offset= was given. "0-9" gives
            // offset 0 and limit 10, "5-" gives offset 5 with no limit, and "9-3" gives 416; a
            // header without a dash is ignored.
            const std::string_view range = trim(r.header("range"));
            if (const auto dash = range.find('-'); !range.empty() && dash != std::string_view::npos) {
                const auto first = non_negative(range.substr(0, dash));
                const auto last = non_negative(range.substr(dash + 1));
                if (first && last && *last < *first)
                    return Problem{.status = 416, .code = "PGRST103", .message = "Requested range not satisfiable"};
                if (first) q.offset = *first;
                if (first && last) q.limit = *last - *first + 1;
            }
        }
        // limit=5000, or no limit, returns at most 1000 rows; limit=0 returns none.
        const std::int64_t limit = std::min(q.limit.value_or(max_rows), max_rows);

        // 2. The count, when asked for.
        std::optional<std::int64_t> total;
        if (prefer.count) {
            // The count uses the same rule and filters but no limit or offset, so it is the total
            // the page is taken from.
            Sql count;
            count << "SELECT count(*) FROM " << quote_identifier(t.name);
            where_sql(count, access.rows, q.filters, access);
            auto st = count.prepare(ctx_.db);
            if (!st) return from_database(t, st.error());
            auto row = st->step();
            if (!row) return from_database(t, row.error());
            total = st->integer(0);
        }

        // 3. The rows.
        Sql sql;
        sql << "SELECT ";
        select_list_sql(sql, *out, access);
        sql << " FROM " << quote_identifier(t.name);
        where_sql(sql, access.rows, q.filters, access);
        order_sql(sql, q.order, access);
        sql << " LIMIT ";
        sql.bind(limit);
        sql << " OFFSET ";
        sql.bind(q.offset);
        auto st = sql.prepare(ctx_.db);
        if (!st) return from_database(t, st.error());
        auto rows = read_outputs(*st, *out);
        if (!rows) return from_database(t, rows.error());

        // 4. The answer: one object when asked for, the page with its range otherwise.
        if (object && rows->size() != 1) return not_single(rows->size());
        // This check needs the count, so without count= an offset past the end returns an empty
        // page instead.
        if (total && q.offset > *total)
            return Problem{.status = 416,
                           .code = "PGRST103",
                           .message = "Requested range not satisfiable",
                           .details = "An offset of " + std::to_string(q.offset) +
                                      " was requested, but there are only " + std::to_string(*total) + " rows."};
        // A page smaller than the total answers 206 for arrays; object answers stay 200.
        const bool partial = total && static_cast<std::int64_t>(rows->size()) < *total;
        net::HttpResponse res =
            json_answer(partial && !object ? 206 : 200, object ? rows->at(0) : json::value(*rows), object);
        res.headers.emplace_back("Content-Range", content_range(q.offset, rows->size(), total));
        return res;
    }

    // Runs `work` in one transaction: a problem rolls everything back; the changes are told
    // to listeners only once committed.
    Checked<void> in_transaction(const std::function<Checked<void>(std::vector<TableChange>&)>& work) {
        // A Problem from work is kept aside, and the transaction is failed with its message so
        // that it rolls back. The kept Problem is checked first, so the client gets its original
        // status and code. Changes are published only after commit, and none are published after a
        // rollback.
        std::optional<Problem> problem;
        std::vector<TableChange> changes;
        auto done = ctx_.db.transaction([&]() -> Result<void> {
            auto r = work(changes);
            if (r) return {};
            problem = r.error();
            return fail(problem->message);
        });
        if (problem) return *problem;
        if (!done) return from_error(done.error());
        for (const auto& change : changes) ctx_.publish(change);
        return {};
    }

    // POST: inserts, or upserts with a resolution.
    Checked<net::HttpResponse> insert(const net::HttpRequest& r, const Table& t, const Query& q, const Prefer& prefer,
                                      bool object, const Caller& caller) {
        // Insert rights, body rows and per-column write rights are all checked before the
        // transaction starts.
        const Access access = t.access_for(Operation::insert, caller);
        if (!access.granted) return table_denied(caller, t);
        auto body = json_body(r);
        if (!body) return body.error();
        auto rows = insert_rows(t, *body, q, prefer);
        if (!rows) return rows.error();
        for (const auto& row : *rows)
            if (auto p = check_writable(t, access, row, caller)) return *p;

        // 1. An upsert needs a unique key to meet on, and the right to update what it meets.
        const bool upsert = prefer.resolution != Prefer::Resolution::none;
        // The upsert key is on_conflict= or else the primary key, and it must match a unique key
        // of the table; otherwise the answer is 42P10.
        std::vector<const Column*> key = q.on_conflict;
        if (upsert && key.empty())
            for (auto name : t.primary_key()) key.push_back(t.column(name));
        std::vector<std::string_view> key_names;
        for (const Column* c : key) key_names.push_back(c->name);
        if (upsert && !t.is_unique_key(key_names))
            return Problem{.status = 400,
                           .code = "42P10",
                           .message = "there is no unique or exclusion constraint matching the ON CONFLICT columns"};
        const bool merge = prefer.resolution == Prefer::Resolution::merge;
        // Merging also updates existing rows, so it needs update rights on the table and on every
        // written column. ignore needs none, and its update access is the denied one.
        const Access update_access = merge ? t.access_for(Operation::update, caller) : Access::denied();
        if (merge) {
            if (!update_access.granted) return table_denied(caller, t);
            for (const auto& row : *rows)
                if (auto p = check_writable(t, update_access, row, caller)) return *p;
        }
        const Access read_access = t.access_for(Operation::select, caller);
        // Read rights are required only when rows are to be returned, but outputs still checks
        // named select= columns against them.
        if (prefer.representation && !read_access.granted) return table_denied(caller, t);
        auto out = outputs(t, q, read_access, caller);
        if (!out) return out.error();

        // 2. Every row in one transaction; a refused row undoes them all.
        json::array written;
        std::size_t count = 0;
        auto done = in_transaction([&](std::vector<TableChange>& changes) -> Checked<void> {
            std::vector<std::int64_t> rowids;
            for (const auto& row : *rows) {
                std::optional<std::int64_t> existing;
                if (upsert) {
                    auto found = conflicting_row(ctx_.db, t, key, row);
                    if (!found) return found.error();
                    existing = *found;
                }
                // Under ignore, a row that meets an existing one is skipped: it is not written,
                // counted or returned.
                if (existing && !merge) continue;
                if (existing) {
                    // A merge may only touch an existing row the update rule reaches. The updated
                    // row must then pass the update check, which is tested after the write so it
                    // sees the stored values.
                    auto reachable = satisfies(ctx_.db, t, *existing, update_access.rows);
                    if (!reachable) return reachable.error();
                    if (!*reachable)
                        return denied(caller,
                                      "new row violates row-level security policy (USING expression) for table \"" +
                                          std::string(t.name) + "\"");
                    auto before = stored_record(ctx_.db, t, *existing);
                    if (!before) return before.error();
                    if (auto u = update_row(ctx_.db, t, *existing, row); !u) return u.error();
                    auto allowed = satisfies(ctx_.db, t, *existing, update_access.check);
                    if (!allowed) return allowed.error();
                    if (!*allowed) return row_refused(caller, t);
                    auto after = stored_record(ctx_.db, t, *existing);
                    if (!after) return after.error();
                    changes.push_back(TableChange{
                        .table = std::string(t.name), .type = "UPDATE", .record = *after, .old_record = *before});
                    rowids.push_back(*existing);
                    continue;
                }
                auto rowid = insert_row(ctx_.db, t, row);
                if (!rowid) return rowid.error();
                // The new row is checked after insertion, so defaults and stored values are
                // included; a refusal returns a Problem and rolls back every row.
                auto allowed = satisfies(ctx_.db, t, *rowid, access.check);
                if (!allowed) return allowed.error();
                if (!*allowed) return row_refused(caller, t);
                auto after = stored_record(ctx_.db, t, *rowid);
                if (!after) return after.error();
                changes.push_back(TableChange{.table = std::string(t.name), .type = "INSERT", .record = *after});
                rowids.push_back(*rowid);
            }
            // The count and the single-object check cover only rows written, so an object upsert
            // under ignore that meets an existing row answers 406 and rolls back.
            count = rowids.size();
            if (object && rowids.size() != 1) return not_single(rowids.size());
            if (!prefer.representation) return {};
            auto back = read_back(ctx_.db, t, read_access, *out, rowids);
            if (!back) return back.error();
            written = std::move(*back);
            // read_back drops rows the caller cannot read, so the single-object check is repeated
            // on what came back.
            if (object && written.size() != 1) return not_single(written.size());
            return {};
        });
        if (!done) return done.error();
        return write_answer(201, prefer, object, written, count);
    }

    // The rows an update or delete reaches: the rule's rows that pass the filters.
    Checked<std::vector<std::int64_t>> targets(const Table& t, const Query& q, const Access& access, const Access& read,
                                               const Caller& caller) {
        // Filters need read rights on the table and on each filter's column, as for a GET.
        for (const auto& f : q.filters)
            if (!read.granted || !read.may_use(f.column->name)) return table_denied(caller, t);
        Sql sql;
        sql << "SELECT rowid FROM " << quote_identifier(t.name);
        // Only rows the write rule reaches are candidates; columns in filters and order are read
        // through the read rule's masking.
        where_sql(sql, access.rows, q.filters, read);
        // Order, limit and offset apply only when limit= or order= was given. For an order without
        // a limit, -1 is bound, meaning no bound; offset= alone is ignored here.
        if (q.limit || !q.order.empty()) {
            order_sql(sql, q.order, read);
            sql << " LIMIT ";
            sql.bind(q.limit.value_or(-1));
            sql << " OFFSET ";
            sql.bind(q.offset);
        }
        auto st = sql.prepare(ctx_.db);
        if (!st) return from_database(t, st.error());
        std::vector<std::int64_t> rowids;
        for (;;) {
            auto more = st->step();
            if (!more) return from_database(t, more.error());
            if (!*more) break;
            rowids.push_back(st->integer(0));
        }
        return rowids;
    }

    // PATCH: the reached rows get the body's values; a row the rule would not let the caller
    // leave behind refuses the whole request.
    Checked<net::HttpResponse> update(const net::HttpRequest& r, const Table& t, const Query& q, const Prefer& prefer,
                                      bool object, const Caller& caller) {
        const Access access = t.access_for(Operation::update, caller);
        if (!access.granted) return table_denied(caller, t);
        auto body = json_body(r);
        if (!body) return body.error();
        auto values = update_values(t, *body);
        if (!values) return values.error();
        if (auto p = check_writable(t, access, *values, caller)) return *p;
        const Access read = t.access_for(Operation::select, caller);
        if (prefer.representation && !read.granted) return table_denied(caller, t);
        auto out = outputs(t, q, read, caller);
        if (!out) return out.error();

        json::array written;
        std::size_t count = 0;
        auto done = in_transaction([&](std::vector<TableChange>& changes) -> Checked<void> {
            std::vector<std::int64_t> rowids;
            // An empty body reaches no rows, so the update changes nothing and answers with a
            // count of 0.
            if (!values->empty()) {
                auto reached = targets(t, q, access, read, caller);
                if (!reached) return reached.error();
                rowids = std::move(*reached);
            }
            for (const auto rowid : rowids) {
                // For each row: snapshot it, update it, check the result against the update rule,
                // and snapshot it again; one refused row rolls back the whole request.
                auto before = stored_record(ctx_.db, t, rowid);
                if (!before) return before.error();
                if (auto u = update_row(ctx_.db, t, rowid, *values); !u) return u.error();
                auto allowed = satisfies(ctx_.db, t, rowid, access.check);
                if (!allowed) return allowed.error();
                if (!*allowed) return row_refused(caller, t);
                auto after = stored_record(ctx_.db, t, rowid);
                if (!after) return after.error();
                changes.push_back(TableChange{
                    .table = std::string(t.name), .type = "UPDATE", .record = *after, .old_record = *before});
            }
            count = rowids.size();
            if (object && rowids.size() != 1) return not_single(rowids.size());
            if (!prefer.representation) return {};
            auto back = read_back(ctx_.db, t, read, *out, rowids);
            if (!back) return back.error();
            written = std::move(*back);
            return {};
        });
        if (!done) return done.error();
        // Answers 204 with no body, or 200 with the updated rows when a representation was asked
        // for.
        return write_answer(204, prefer, object, written, count);
    }

    // DELETE: the reached rows go; the representation is what they held.
    Checked<net::HttpResponse> remove(const Table& t, const Query& q, const Prefer& prefer, bool object,
                                      const Caller& caller) {
        const Access access = t.access_for(Operation::remove, caller);
        if (!access.granted) return table_denied(caller, t);
        const Access read = t.access_for(Operation::select, caller);
        if (prefer.representation && !read.granted) return table_denied(caller, t);
        auto out = outputs(t, q, read, caller);
        if (!out) return out.error();

        json::array removed;
        std::size_t count = 0;
        auto done = in_transaction([&](std::vector<TableChange>& changes) -> Checked<void> {
            auto reached = targets(t, q, access, read, caller);
            if (!reached) return reached.error();
            // The count and the single-object check come before any deletion, so a failed check
            // deletes nothing.
            count = reached->size();
            if (object && reached->size() != 1) return not_single(reached->size());
            // The representation is read before deleting, since the rows are gone afterwards.
            if (prefer.representation) {
                auto back = read_back(ctx_.db, t, read, *out, *reached);
                if (!back) return back.error();
                removed = std::move(*back);
            }
            for (const auto rowid : *reached) {
                // Each row's last contents are read before its DELETE runs and become the change's
                // old record.
                auto before = stored_record(ctx_.db, t, rowid);
                if (!before) return before.error();
                Sql sql;
                sql << "DELETE FROM " << quote_identifier(t.name) << " WHERE rowid = ";
                sql.bind(rowid);
                auto st = sql.prepare(ctx_.db);
                if (!st) return from_database(t, st.error());
                if (auto d = st->run(); !d) return from_database(t, d.error());
                changes.push_back(TableChange{.table = std::string(t.name), .type = "DELETE", .old_record = *before});
            }
            return {};
        });
        if (!done) return done.error();
        return write_answer(204, prefer, object, removed, count);
    }

    // rpc/<name>: POST with named arguments in a JSON object, or GET with them in the query.
    net::HttpResponse call_procedure(const net::HttpRequest& r, std::string_view name, const Caller& caller) {
        const auto object = wants_object(r);
        if (!object) return answer(object.error());
        json::object given;
        // POST takes a JSON object, or null for no arguments; GET and HEAD take every non-reserved
        // query parameter, each as a string.
        if (r.method == "POST") {
            auto body = parse_json_body(r.body);
            if (!body || !(body->is_null() || body->is_object())) return answer(invalid_json());
            if (body->is_object()) given = std::move(body->get_object());
        } else if (r.method == "GET" || r.method == "HEAD") {
            for (const auto& [k, v] : net::parse_form(r.query))
                if (!reserved_parameter(k)) given[k] = v;
        } else {
            return answer(
                Problem{.status = 405, .code = "PGRST101", .message = "Cannot use the " + r.method + " method on RPC"});
        }

        const Procedure* procedure = procedures_.find(name);
        // A name containing / is answered 404 even when a procedure of that name is registered, so
        // rpc/a/b never runs a procedure.
        if (!procedure || name.find('/') != std::string_view::npos) {
            std::vector<std::string> names;
            for (const auto& [k, v] : given) names.emplace_back(k);
            return answer(
                Problem{.status = 404, .code = "PGRST202", .message = procedure_not_found_message(name, names)});
        }
        auto args = bind_arguments(*procedure, given);
        if (!args) {
            Problem p = from_error(args.error());
            // Only the argument-not-found error gets a hint, which shows the procedure's declared
            // parameters.
            if (p.code == "PGRST202") {
                std::vector<std::string> declared;
                for (const auto& param : procedure->params) declared.emplace_back(param.name);
                p.hint = "Perhaps you meant to call the function " + procedure_signature(procedure->name, declared);
            }
            return answer(p);
        }
        auto result = procedure->run(ProcedureCall{.ctx = ctx_, .schema = schema_, .caller = caller, .args = *args});
        if (!result) {
            // Errors without a status, or with a 5xx status, are logged; client errors are only
            // answered.
            if (result.error().status == 0 || result.error().status >= 500)
                log::error("[Rest] Procedure {} failed: {}", name, result.error().message);
            return answer(from_error(result.error()));
        }
        // nothing answers 204. rows answers an array, or its only row when an object was asked
        // for. value answers the result as plain JSON, whatever Accept asked for.
        switch (procedure->returns) {
            case Returns::nothing:
                return net::HttpResponse::empty(204);
            case Returns::rows: {
                const json::array& rows = result->as_array();
                if (*object && rows.size() != 1) return answer(not_single(rows.size()));
                return json_answer(200, *object ? rows.at(0) : *result, *object);
            }
            case Returns::value:
                break;
        }
        return json_answer(200, *result, false);
    }

    BackendContext& ctx_;
    Schema schema_;
    ProcedureRegistry procedures_;
};

}  // namespace

// The service keeps ctx by reference, so ctx must outlive it.
std::unique_ptr<Service> make_rest_service(BackendContext& ctx) { return std::make_unique<RestService>(ctx); }

}  // namespace zv::backend
