/*
 * Answers table reads and shapes every table answer. json_answer serializes a body and marks it as
 * a single object or an array, and content_range writes the range header. select_rows first checks
 * the caller's select access: the table itself, then every filtered and ordered column, then the
 * output list. Only after those checks does it run SQL. That SQL is an optional count, then the
 * page query, built on the same where clause so the count and the rows agree.
 */
#include "backend/postgrest/sql.hpp"
#include "backend/rest/detail/tables.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace zv::backend::rest {

namespace json = boost::json;
using namespace postgrest;

namespace {

// The most rows one read returns, whatever limit was asked for (the platform's default).
constexpr std::int64_t max_rows = 1000;

}  // namespace

net::HttpResponse json_answer(int status, const json::value& body, bool object) {
    net::HttpResponse res = net::HttpResponse::json(status, json::serialize(body));
    res.content_type = object ? "application/vnd.pgrst.object+json; charset=utf-8" : "application/json; charset=utf-8";
    return res;
}

// Offset 10, 5 rows and total 42 give "10-14/42". With no rows the range is "*", and with no total
// the count part is "*".
std::string content_range(std::int64_t offset, std::size_t rows, std::optional<std::int64_t> total) {
    const std::string range =
        rows == 0 ? std::string("*")
                  : std::to_string(offset) + "-" + std::to_string(offset + static_cast<std::int64_t>(rows) - 1);
    return range + "/" + (total ? std::to_string(*total) : std::string("*"));
}

Checked<net::HttpResponse> select_rows(TableRequest& r) {
    const Table& t = r.table;
    Query& q = r.query;
    Db& db = r.ctx.db;
    const Access access = t.access_for(Operation::select, r.caller);
    if (!access.granted) return table_denied(r.caller, t);
    // Columns used only in filters or in the ordering must be permitted too, not just the selected
    // ones.
    for (const Column* c : filtered_columns(q))
        if (!access.may_use(c->name)) return table_denied(r.caller, t);
    for (const auto& o : q.order)
        if (!access.may_use(o.column->name)) return table_denied(r.caller, t);
    auto out = outputs(t, q, access, r.caller);
    if (!out) return out.error();

    // 1. The page: limit and offset, else the Range header, never more than max_rows.
    if (auto ranged = apply_range(r.http, q); !ranged) return ranged.error();
    // A missing limit or one of 5000 both become 1000.
    const std::int64_t limit = std::min(q.limit.value_or(max_rows), max_rows);

    // 2. The count, when asked for.
    std::optional<std::int64_t> total;
    if (r.prefer.count) {
        Sql count;
        count << "SELECT count(*) FROM " << quote_identifier(t.name);
        // The count ignores limit and offset, so it totals every row the filters and the access
        // rule reach.
        where_sql(count, access.rows, q.filters, access, q.trees);
        auto st = count.prepare(db);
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
    where_sql(sql, access.rows, q.filters, access, q.trees);
    order_sql(sql, q.order, access);
    sql << " LIMIT ";
    // Limit and offset are bound as parameters, not written into the SQL text.
    sql.bind(limit);
    sql << " OFFSET ";
    sql.bind(q.offset);
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto rows = read_outputs(*st, *out);
    if (!rows) return from_database(t, rows.error());

    // 4. The answer: one object when asked for, the page with its range otherwise.
    if (r.object && rows->size() != 1) return not_single(rows->size());
    // An offset of 50 against a total of 42 is refused. This is only possible when a count was
    // asked for.
    if (total && q.offset > *total)
        return Problem{.status = 416,
                       .code = "PGRST103",
                       .message = "Requested range not satisfiable",
                       .details = "An offset of " + std::to_string(q.offset) + " was requested, but there are only " +
                                  std::to_string(*total) + " rows."};
    // A page of 10 out of 42 rows is partial and answers 206. Without a count there is no total,
    // so the answer is always 200.
    const bool partial = total && static_cast<std::int64_t>(rows->size()) < *total;
    net::HttpResponse res =
        json_answer(partial && !r.object ? 206 : 200, r.object ? rows->at(0) : json::value(*rows), r.object);
    res.headers.emplace_back("Content-Range", content_range(q.offset, rows->size(), total));
    return res;
}

}  // namespace zv::backend::rest
