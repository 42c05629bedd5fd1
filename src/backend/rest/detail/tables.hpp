// The table operations of rest/v1, one file each for reads and writes; the service reads the
// request (see postgrest/request.hpp) and hands it here. Inside the rest component only.
#pragma once

#include "backend/postgrest/problem.hpp"
#include "backend/postgrest/request.hpp"
#include "backend/schema.hpp"
#include "backend/service.hpp"
#include "net/http.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zv::backend::rest {

using postgrest::Checked;

/// One request on one table, read and checked by the service.
struct TableRequest {
    BackendContext& ctx;
    const net::HttpRequest& http;
    const Table& table;
    postgrest::Query query;
    postgrest::Prefer prefer;
    bool object = false;  ///< one object wanted instead of an array
    const Caller& caller;
};

/// GET and HEAD: the rows the rule lets the caller see, filtered, ordered and paged.
[[nodiscard]] Checked<net::HttpResponse> select_rows(TableRequest& r);
/// POST: inserts, or upserts with a resolution.
[[nodiscard]] Checked<net::HttpResponse> insert_rows(const TableRequest& r);
/// PATCH: the reached rows get the body's values.
[[nodiscard]] Checked<net::HttpResponse> update_rows(const TableRequest& r);
/// DELETE: the reached rows go.
[[nodiscard]] Checked<net::HttpResponse> delete_rows(const TableRequest& r);

/// A JSON answer, typed as one object when `object`.
[[nodiscard]] net::HttpResponse json_answer(int status, const boost::json::value& body, bool object);
/// "0-9/42", "*/0", "0-9/*".
[[nodiscard]] std::string content_range(std::int64_t offset, std::size_t rows, std::optional<std::int64_t> total);

}  // namespace zv::backend::rest
