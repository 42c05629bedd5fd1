/*
 * Builds Problem values, which are PostgREST-style error bodies with a status, code, message,
 * details and hint, and answer turns one into an HTTP response through rest_error. Helpers cover
 * permission refusals, unknown columns, invalid JSON, parse failures with a column position, and
 * the single-row check. filter_problem maps each FilterError kind to a Problem. from_database
 * translates database errors by their numeric code into Postgres-style codes and constraint names,
 * and logs any error it cannot map before answering with a generic 500.
 */
#include "backend/postgrest/problem.hpp"

#include "base/log.hpp"

#include <vector>

namespace zv::backend::postgrest {

namespace {

// Puts the separator between parts only, never before the first; an empty vector gives "".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : std::string{}) + parts[i];
    return out;
}

constexpr std::string_view operators_expected = "\"not\" or operator (eq, gt, ...)";

}  // namespace

net::HttpResponse answer(const Problem& p) { return rest_error(p.status, p.code, p.message, p.details, p.hint); }

// A status of 0 becomes 500; details and hint stay empty.
Problem from_error(const Error& e) {
    return Problem{.status = e.status ? e.status : 500, .code = e.code, .message = e.message};
}

// An anonymous caller gets 401 and any other role gets 403, both with code 42501.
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

Problem unknown_body_column(const Table& t, std::string_view name) {
    return Problem{.status = 400,
                   .code = "PGRST204",
                   .message = "Could not find the '" + std::string(name) + "' column of '" + std::string(t.name) +
                              "' in the schema cache"};
}

Problem invalid_json() { return Problem{.status = 400, .code = "PGRST102", .message = "Empty or invalid json"}; }

Problem parse_problem(std::string_view what, std::string_view text, std::size_t at, std::string_view expected) {
    const std::string unexpected =
        at < text.size() ? "unexpected \"" + std::string(1, text[at]) + "\"" : "unexpected end of input";
    return Problem{.status = 400,
                   .code = "PGRST100",
                   .message = "\"failed to parse " + std::string(what) + " (" + std::string(text) +
                              ")\" (line 1, column " + std::to_string(at + 1) + ")",
                   .details = unexpected + " expecting " + std::string(expected)};
}

// bad_value passes the column type's Error through unchanged; for no_column, e.op holds the column
// name.
Problem filter_problem(const Table& t, std::string_view text, const FilterError& e) {
    switch (e.kind) {
        case FilterError::Kind::no_operator:
        case FilterError::Kind::unknown_operator:
            return parse_problem("filter", text, e.at, operators_expected);
        case FilterError::Kind::bad_list:
            return parse_problem("filter", text, e.at, "\"(\" and a list of values");
        case FilterError::Kind::bad_is_value:
            return parse_problem("filter", text, e.at, "null, not_null, true, false or unknown");
        case FilterError::Kind::bad_value:
            return from_error(e.value);
        case FilterError::Kind::no_column:
            return unknown_column(t, e.op);
        case FilterError::Kind::bad_tree:
            return parse_problem("logic tree", text, e.at, "\"(\" and filters or and(...)/or(...) separated by commas");
    }
    // Reached only by a kind that none of the cases above lists.
    return parse_problem("filter", text, e.at, operators_expected);
}

Problem not_single(std::size_t rows) {
    return Problem{.status = 406,
                   .code = "PGRST116",
                   .message = "Cannot coerce the result to a single JSON object",
                   .details = "The result contains " + std::to_string(rows) + " rows"};
}

// Errors that already carry a 400, 401, 403 or 404 pass through unchanged. For any other error,
// the text after "constraint failed: " becomes the subject and its columns. Example: "...
// constraint failed: profiles.user_id, profiles.role" gives {user_id, role}; without the marker,
// both the subject and the column list are empty.
Problem from_database(const Table& t, const Error& e) {
    if (e.status == 400 || e.status == 401 || e.status == 403 || e.status == 404) return from_error(e);
    const std::string marker = "constraint failed: ";
    const auto at = e.message.find(marker);
    const std::string subject = at == std::string::npos ? std::string{} : e.message.substr(at + marker.size());
    // "profiles.user_id, profiles.role" -> {"user_id", "role"}
    std::vector<std::string> columns;
    for (std::string_view rest = subject; !rest.empty();) {
        const auto comma = rest.find(", ");
        std::string_view item = rest.substr(0, comma);
        if (const auto dot = item.find('.'); dot != std::string_view::npos) item.remove_prefix(dot + 1);
        columns.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
    }
    const std::string table(t.name);
    // Code 1555 always names the primary key; code 2067 names it only when the columns equal the
    // primary key in order. Otherwise the constraint is named from the columns, e.g.
    // profiles_user_id_role_key.
    if (e.code == "2067" || e.code == "1555") {
        const auto key = t.primary_key();
        const bool primary = e.code == "1555" || std::vector<std::string>(key.begin(), key.end()) == columns;
        const std::string constraint = primary ? table + "_pkey" : table + "_" + join(columns, "_") + "_key";
        return Problem{.status = 409,
                       .code = "23505",
                       .message = "duplicate key value violates unique constraint \"" + constraint + "\"",
                       .details = "Key (" + join(columns, ", ") + ") already exists."};
    }
    // Names the first parsed column, or an empty name when none was parsed.
    if (e.code == "1299")
        return Problem{.status = 400,
                       .code = "23502",
                       .message = "null value in column \"" + (columns.empty() ? std::string{} : columns[0]) +
                                  "\" of relation \"" + table + "\" violates not-null constraint"};
    // Names the last column that has a reference, or table_fkey when no column has one; it does
    // not identify which reference failed.
    if (e.code == "787") {
        std::string constraint = table + "_fkey";
        for (const auto& c : t.columns)
            if (!c.references.empty()) constraint = table + "_" + std::string(c.name) + "_fkey";
        return Problem{.status = 409,
                       .code = "23503",
                       .message = "insert or update on table \"" + table + "\" violates foreign key constraint \"" +
                                  constraint + "\""};
    }
    // The raw subject text is used as the check constraint's name.
    if (e.code == "275")
        return Problem{
            .status = 400,
            .code = "23514",
            .message = "new row for relation \"" + table + "\" violates check constraint \"" + subject + "\""};
    // The full database message goes only to the log; the client sees a generic message.
    log::error("[Rest] {} failed: {}", table, e.message);
    return Problem{.status = 500, .code = "XX000", .message = "The request could not be completed"};
}

}  // namespace zv::backend::postgrest
