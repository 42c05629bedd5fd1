/*
 * Reads a table request into a Query and row values. read_query walks the query string once,
 * stopping at the first refusal: select=, order=, limit/offset, on_conflict= and columns= go to
 * their own readers, and every other key becomes a logic tree or a column filter. apply_range,
 * read_prefer, wants_object and check_schema_headers each read headers on their own, and each
 * changes only what it returns or the Query it is given. For writes, json_body parses the body,
 * insert_values or update_values turn it into RowValues checked by to_stored, and check_writable
 * then applies the caller's access to those columns.
 */
#include "backend/postgrest/request.hpp"

#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zv::backend::postgrest {

namespace json = boost::json;

namespace {

using base::trim;

// Always yields at least one piece: empty text gives one empty view, and "a,,b," gives "a", "",
// "b", "". The pieces are views into s, so callers can work out offsets into the original text
// from them.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> out;
    while (true) {
        const auto at = s.find(separator);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// Accepts only plain decimal digits that fill the whole text. "", "+5", "5x", "-1" and values
// beyond int64 all give nullopt; for the last, from_chars reports out of range.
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
        // Only one surrounding pair is removed, after trimming, so "\"a b\"" becomes a b; a lone
        // quote or quotes inside the name are kept.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
        names.emplace_back(item);
    }
    return names;
}

Checked<std::vector<OrderTerm>> read_order(const Table& t, std::string_view raw) {
    std::vector<OrderTerm> terms;
    // offset is where the current item starts in raw, so refusals point at the character the
    // client wrote. It advances by the untrimmed item plus its comma.
    std::size_t offset = 0;
    for (auto item : split(raw, ',')) {
        const auto parts = split(item, '.');
        const std::string_view name = trim(parts[0]);
        // An empty order= value splits into one empty item and is refused at position 0, as is a
        // doubled comma.
        if (name.empty()) return parse_problem("order", raw, offset, "field name");
        const Column* c = t.column(name);
        if (!c) return unknown_column(t, name);
        OrderTerm term{.column = c};
        bool direction_seen = false, nulls_seen = false;
        // at is the position of the first modifier, just past the name and its dot; e.g. for
        // "a,age.desc" the item starts at 2 and desc at 6.
        std::size_t at = offset + parts[0].size() + 1;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string_view m = parts[i];
            // A direction must come before any nulls modifier, and each kind may appear once. So
            // "age.desc.nullslast" is read, but "age.nullsfirst.desc" and "age.asc.asc" are
            // refused at the offending modifier. Modifiers are compared untrimmed, so a space
            // before one fails.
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

bool plain_name(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ' '; });
}

Checked<std::vector<Output>> read_select(const Table& t, std::string_view raw, bool& all_columns) {
    std::vector<Output> out;
    // Reset before reading so that an explicit list without * yields only its own columns. Query's
    // default of true survives only when select= is absent or blank, because read_query skips this
    // call then.
    all_columns = false;
    for (auto item : split(raw, ',')) {
        item = trim(item);
        if (item == "*") {
            all_columns = true;
            continue;
        }
        // Embedded resources are not served. The refusal names the related table, dropping an
        // alias before ':' and a hint after '!', so "author:users!fk(name)" names users.
        if (const auto paren = item.find('('); paren != std::string_view::npos) {
            std::string_view related = item.substr(0, paren);
            if (const auto colon = related.find(':'); colon != std::string_view::npos) related.remove_prefix(colon + 1);
            return Problem{.status = 400,
                           .code = "PGRST200",
                           .message = "Could not find a relationship between '" + std::string(t.name) + "' and '" +
                                      std::string(trim(related.substr(0, related.find('!')))) +
                                      "' in the schema cache"};
        }
        // Checked before splitting on ':', so a cast such as "a::text" is refused rather than read
        // as an alias. The offset comes from a pointer difference, which holds because item is a
        // trimmed view into raw. An empty item covers input like "id,,name".
        if (item.find("->") != std::string_view::npos || item.find("::") != std::string_view::npos || item.empty())
            return parse_problem("select parameter", raw, static_cast<std::size_t>(item.data() - raw.data()),
                                 "field name (JSON paths and casts are not served)");
        std::string_view alias, name = item;
        if (const auto colon = item.find(':'); colon != std::string_view::npos) {
            alias = trim(item.substr(0, colon));
            name = trim(item.substr(colon + 1));
            // Aliases may contain only letters, digits, underscore and space; the column name
            // itself is checked by lookup instead.
            if (!plain_name(alias))
                return parse_problem("select parameter", raw, static_cast<std::size_t>(item.data() - raw.data()),
                                     "alias");
        }
        const Column* c = t.column(name);
        if (!c) return unknown_column(t, name);
        // Without an alias the answer uses the name as the request wrote it.
        out.push_back(Output{.column = c, .name = std::string(alias.empty() ? name : alias)});
    }
    return out;
}

}  // namespace

// Matches the keys read_query consumes itself, apart from the logic keys that is_logic_key
// recognizes.
bool reserved_parameter(std::string_view name) {
    return name == "select" || name == "order" || name == "limit" || name == "offset" || name == "on_conflict" ||
           name == "columns" || name == "apikey";
}

Checked<Query> read_query(const Table& t, const net::Fields& params) {
    Query q;
    // For select, order, limit and offset only the first occurrence counts; later ones are skipped
    // unread, even if malformed. on_conflict= appends on every occurrence, and a later columns=
    // replaces an earlier one.
    bool seen_select = false, seen_order = false, seen_limit = false, seen_offset = false;
    for (const auto& [key, value] : params) {
        if (key == "select") {
            if (seen_select) continue;
            seen_select = true;
            // seen_select is set before this check, so "select=&select=id" still answers with all
            // columns: the blank value leaves Query's all_columns default in place.
            if (trim(value).empty()) continue;
            auto select = read_select(t, value, q.all_columns);
            if (!select) return select.error();
            q.select = std::move(*select);
        } else if (key == "order") {
            if (seen_order) continue;
            seen_order = true;
            auto order = read_order(t, value);
            if (!order) return order.error();
            q.order = std::move(*order);
        } else if (key == "limit" || key == "offset") {
            // One reference serves both keys; e.g. "limit=10&limit=x" keeps 10 and never reads x.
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
            for (const auto& name : name_list(value)) {
                const Column* c = t.column(name);
                if (!c) return unknown_column(t, name);
                q.on_conflict.push_back(c);
            }
        } else if (key == "columns") {
            // Duplicates are dropped, keeping the first position, so "columns=a,b,a" gives a, b.
            // Unknown names get the body-column refusal, not the filter one.
            std::vector<const Column*> columns;
            for (const auto& name : name_list(value)) {
                const Column* c = t.column(name);
                if (!c) return unknown_body_column(t, name);
                if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
            }
            q.columns = std::move(columns);
        } else if (key == "apikey") {
            // Consumed here so that apikey is never taken as a filter on a column.
            continue;
        } else if (is_logic_key(key)) {
            auto tree = read_logic_tree(t, key, value);
            if (!tree) return filter_problem(t, value, tree.error());
            q.trees.push_back(std::move(*tree));
        } else {
            // Any other key must name a column. Its value is read in the rest dialect as one
            // filter, and each occurrence of the key adds another filter.
            const Column* c = t.column(key);
            if (!c) return unknown_column(t, key);
            auto f = read_filter(*c, value, Dialect::rest);
            if (!f) return filter_problem(t, value, f.error());
            q.filters.push_back(std::move(*f));
        }
    }
    return q;
}

std::vector<const Column*> filtered_columns(const Query& q) {
    std::vector<const Column*> out;
    // Filter columns come first, in query order and one entry per filter, so a column filtered
    // twice appears twice. tree_columns then adds each tree's columns to the same vector.
    for (const auto& f : q.filters) out.push_back(f.column);
    for (const auto& tree : q.trees) tree_columns(tree, out);
    return out;
}

Checked<void> apply_range(const net::HttpRequest& r, Query& q) {
    // An explicit limit or a nonzero offset wins over the header. An explicit offset=0 cannot be
    // told apart from none, so the header still applies in that case.
    if (q.limit || q.offset != 0) return {};
    const std::string_view range = trim(r.header("range"));
    const auto dash = range.find('-');
    // A header without '-' is ignored rather than refused.
    if (range.empty() || dash == std::string_view::npos) return {};
    const auto first = non_negative(range.substr(0, dash));
    const auto last = non_negative(range.substr(dash + 1));
    // Only a range whose ends both read and whose end lies before its start is refused; e.g. "9-5"
    // gives 416.
    if (first && last && *last < *first)
        return Problem{.status = 416, .code = "PGRST103", .message = "Requested range not satisfiable"};
    // e.g. "0-9" gives offset 0 and limit 10; "5-" gives offset 5 with no limit; "-9" changes
    // nothing because its start does not read.
    if (first) q.offset = *first;
    if (first && last) q.limit = *last - *first + 1;
    return {};
}

Prefer read_prefer(const net::HttpRequest& r) {
    Prefer p;
    for (const auto& [name, value] : r.headers) {
        if (name != "prefer") continue;
        // Tokens are read in order across all Prefer headers, so a later token overrides an
        // earlier one: "return=representation, return=minimal" ends with representation false. Any
        // count= value sets count, and unknown tokens are ignored.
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

Checked<bool> wants_object(const net::HttpRequest& r) {
    const std::string_view accept = r.header("accept");
    // A missing or blank Accept header means the default array answer.
    if (trim(accept).empty()) return false;
    bool acceptable = false, object = false;
    for (auto item : split(accept, ',')) {
        // Parameters after ';' are dropped and the type is lowercased, so "Application/JSON;
        // q=0.9" reads as application/json.
        const std::string media = base::lower_ascii(trim(item.substr(0, item.find(';'))));
        if (media == "application/vnd.pgrst.object+json" || media == "application/vnd.pgrst.object") {
            // An object type anywhere in the list wins, even when plain JSON is also listed.
            object = acceptable = true;
        } else if (media.empty() || media == "*/*" || media == "application/*" || media == "application/json") {
            acceptable = true;
        }
    }
    // e.g. "text/csv" alone ends here, and the message repeats the header as sent.
    if (!acceptable)
        return Problem{.status = 406,
                       .code = "PGRST107",
                       .message = "None of these media types are available: " + std::string(accept)};
    return object;
}

std::optional<Problem> check_schema_headers(const net::HttpRequest& r) {
    for (std::string_view header : {"accept-profile", "content-profile"}) {
        const std::string_view schema = trim(r.header(header));
        // Empty headers pass. The comparison is case-sensitive, so "Public" is refused, and the
        // first offending header decides the message.
        if (!schema.empty() && schema != "public")
            return Problem{.status = 406,
                           .code = "PGRST106",
                           .message = "Invalid schema: " + std::string(schema),
                           .hint = "Only the following schemas are exposed: public"};
    }
    return std::nullopt;
}

// --- Request bodies ---

Checked<json::value> json_body(const net::HttpRequest& r) {
    auto body = parse_json_body(r.body);
    // A body that parses to JSON null is refused the same way as one that does not parse.
    if (!body || body->is_null()) return invalid_json();
    return *body;
}

Checked<std::vector<RowValues>> insert_values(const Table& t, const json::value& body, const Query& q,
                                              const Prefer& prefer) {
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
    // With columns= given, keys outside that list are ignored, and keys missing from an object are
    // handled below as absent. The agreement check runs only when the columns come from the
    // objects.
    if (q.columns) {
        columns = *q.columns;
    } else if (!objects.empty()) {
        for (const auto& [key, value] : *objects.front()) {
            const Column* c = t.column(key);
            if (!c) return unknown_body_column(t, key);
            columns.push_back(c);
        }
        // Comparing sizes and then membership makes the key sets equal: [{"a":1},{"a":2,"b":3}]
        // fails on size, and [{"a":1},{"b":2}] fails on membership.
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
            // With missing=default, the column is left out of this row, so rows may differ in
            // their columns and insert_row's SQL omits it, letting the database default apply.
            // Otherwise the absent value is converted as JSON null.
            if (!v && prefer.missing_default) continue;
            auto stored = to_stored(*c, v ? *v : json::value(nullptr));
            if (!stored) return from_error(stored.error());
            row.emplace_back(c, std::move(*stored));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Checked<RowValues> update_values(const Table& t, const json::value& body) {
    // Keys are applied in body order. An empty object yields no values, which update_row treats as
    // nothing to write.
    if (!body.is_object()) return invalid_json();
    RowValues values;
    for (const auto& [key, value] : body.get_object()) {
        const Column* c = t.column(key);
        if (!c) return unknown_body_column(t, key);
        auto stored = to_stored(*c, value);
        if (!stored) return from_error(stored.error());
        values.emplace_back(c, std::move(*stored));
    }
    return values;
}

std::optional<Problem> check_writable(const Table& t, const Access& access, const RowValues& row,
                                      const Caller& caller) {
    // A single unwritable column refuses the whole row with the table refusal; an empty row always
    // passes.
    for (const auto& [column, value] : row)
        if (!access.may_use(column->name)) return table_denied(caller, t);
    return std::nullopt;
}

}  // namespace zv::backend::postgrest
