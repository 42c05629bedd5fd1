// Refusals of the table interface in the platform's error shape ({"code", "details", "hint",
// "message"}), and the value-or-refusal type every step of a table request returns.
//
//   Checked<Query> q = read_query(table, params);
//   if (!q) return answer(q.error());     // 400 PGRST100 "failed to parse filter (...)"
#pragma once

#include "backend/postgrest/filter.hpp"
#include "backend/schema.hpp"
#include "backend/service.hpp"
#include "net/http.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::backend::postgrest {

/// A refused request in the platform's error shape.
struct Problem {
    // Keeps a Problem from being made out of a bare number, so Checked<bool> and
    // Checked<std::int64_t> convert from their values.
    struct NotFromValue {
        explicit NotFromValue() = default;
    } tag{};
    int status = 400;
    std::string code;
    std::string message;
    std::string details;
    std::string hint;
};

template <class T>
using Checked = boost::system::result<T, Problem>;

[[nodiscard]] net::HttpResponse answer(const Problem& p);
/// An Error of ours (schema conversions, procedures) as a refusal; status 0 reads as 500.
[[nodiscard]] Problem from_error(const Error& e);
/// Refusals of the access rules: 401 to callers who are not signed in, 403 to others.
[[nodiscard]] Problem denied(const Caller& caller, std::string message);
[[nodiscard]] Problem table_denied(const Caller& caller, const Table& t);
[[nodiscard]] Problem row_refused(const Caller& caller, const Table& t);
[[nodiscard]] Problem unknown_column(const Table& t, std::string_view name);
[[nodiscard]] Problem unknown_body_column(const Table& t, std::string_view name);
[[nodiscard]] Problem invalid_json();
/// A query parameter `what` that does not parse, pointing at the first character of `text`
/// that could not be read.
[[nodiscard]] Problem parse_problem(std::string_view what, std::string_view text, std::size_t at,
                                    std::string_view expected);
/// A filter of `column` that does not read, as rest/v1 refuses it.
[[nodiscard]] Problem filter_problem(const Table& t, std::string_view text, const FilterError& e);
[[nodiscard]] Problem not_single(std::size_t rows);
/// Database refusals (constraints) in the platform's words; anything else is logged and
/// answered as our own failure.
[[nodiscard]] Problem from_database(const Table& t, const Error& e);

}  // namespace zv::backend::postgrest
