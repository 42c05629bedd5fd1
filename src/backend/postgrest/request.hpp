// What a table request asks for, read from its query string and headers: the columns
// (select=), filters (see filter.hpp), order=, limit/offset or a Range header, on_conflict=,
// columns=, the Prefer header and whether one object is wanted instead of an array.
//
//   auto q = read_query(table, net::parse_form(r.query));   // Checked<Query>
//   const Prefer prefer = read_prefer(r);
#pragma once

#include "backend/postgrest/filter.hpp"
#include "backend/postgrest/problem.hpp"
#include "backend/schema.hpp"
#include "net/http.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::backend::postgrest {

struct OrderTerm {
    const Column* column = nullptr;
    bool descending = false;
    bool nulls_first = false;
};

/// One output column and the name it is answered under (its alias, or its own name).
struct Output {
    const Column* column = nullptr;
    std::string name;
};

struct Query {
    bool all_columns = true;
    std::vector<Output> select;
    std::vector<Filter> filters;
    std::vector<LogicTree> trees;  ///< or=, and=, not.or=, not.and=: each must hold, as filters do
    std::vector<OrderTerm> order;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    std::vector<const Column*> on_conflict;
    std::optional<std::vector<const Column*>> columns;
};

/// The query string of a table request. Every other parameter is a filter on the column it
/// names.
[[nodiscard]] Checked<Query> read_query(const Table& t, const net::Fields& params);
/// Every column the filters and logic trees name.
[[nodiscard]] std::vector<const Column*> filtered_columns(const Query& q);
/// Names the query string uses for itself rather than for filters (select, order, limit, ...).
[[nodiscard]] bool reserved_parameter(std::string_view name);
/// A Range header ("0-9") as the page, when neither limit nor offset was given.
[[nodiscard]] Checked<void> apply_range(const net::HttpRequest& r, Query& q);

struct Prefer {
    enum class Resolution { none, merge, ignore };
    bool representation = false;
    bool count = false;
    bool missing_default = false;
    Resolution resolution = Resolution::none;
};

[[nodiscard]] Prefer read_prefer(const net::HttpRequest& r);
/// True when the client asked for one object instead of an array (Accept:
/// application/vnd.pgrst.object+json); refused when it accepts nothing we answer with.
[[nodiscard]] Checked<bool> wants_object(const net::HttpRequest& r);
/// Accept-Profile and Content-Profile may only name the public schema.
[[nodiscard]] std::optional<Problem> check_schema_headers(const net::HttpRequest& r);

// --- Request bodies ---

/// Column values of one row to write.
using RowValues = std::vector<std::pair<const Column*, Value>>;

/// The body as JSON; empty, null and malformed bodies are refused.
[[nodiscard]] Checked<boost::json::value> json_body(const net::HttpRequest& r);
/// The rows of an insert body (one object or an array of objects) as column values: the
/// columns named by columns=, else the keys of the objects, which must agree.
[[nodiscard]] Checked<std::vector<RowValues>> insert_values(const Table& t, const boost::json::value& body,
                                                            const Query& q, const Prefer& prefer);
/// The column values of an update body (one object).
[[nodiscard]] Checked<RowValues> update_values(const Table& t, const boost::json::value& body);
/// Refuses values for columns `access` does not let the caller write.
[[nodiscard]] std::optional<Problem> check_writable(const Table& t, const Access& access, const RowValues& row,
                                                    const Caller& caller);

}  // namespace zv::backend::postgrest
