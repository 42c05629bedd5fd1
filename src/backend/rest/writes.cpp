/*
 * Carries out POST, PATCH and DELETE on a table. Each entry point asks the table for the caller's
 * Access for its operation, converts the body, and checks the columns it may write. All row work
 * then runs inside in_transaction, where every written row is re-checked against the rule's check
 * condition and any failure rolls back the lot. With return=representation, rows are read back
 * under the caller's read access, and write_answer builds the response with its Content-Range.
 * Recorded changes reach listeners only after commit.
 */
#include "backend/postgrest/sql.hpp"
#include "backend/rest/detail/tables.hpp"

#include <boost/json.hpp>

#include <functional>

namespace zv::backend::rest {

namespace json = boost::json;
using namespace postgrest;

namespace {

// Runs `work` in one transaction: a problem rolls everything back; the changes are told to
// listeners only once committed.
Checked<void> in_transaction(BackendContext& ctx, const std::function<Checked<void>(std::vector<TableChange>&)>& work) {
    // The transaction carries only a message, so the work's full Problem, with its status and
    // code, is kept here and returned instead of the generic failure.
    std::optional<Problem> problem;
    std::vector<TableChange> changes;
    auto done = ctx.db.transaction([&]() -> Result<void> {
        auto r = work(changes);
        if (r) return {};
        problem = r.error();
        // Returning a failure is what makes the transaction roll back.
        return fail(problem->message);
    });
    if (problem) return *problem;
    // A failure without a Problem came from the database itself, such as the commit.
    if (!done) return from_error(done.error());
    for (const auto& change : changes) ctx.publish(change);
    return {};
}

// The rows an update or delete reaches: the rule's rows that pass the filters.
Checked<std::vector<std::int64_t>> targets(const TableRequest& r, const Access& access, const Access& read) {
    const Table& t = r.table;
    const Query& q = r.query;
    // A filter on a column the caller may not read refuses the request, so filters cannot test
    // hidden values.
    for (const Column* c : filtered_columns(q))
        if (!read.granted || !read.may_use(c->name)) return table_denied(r.caller, t);
    Sql sql;
    sql << "SELECT rowid FROM " << quote_identifier(t.name);
    // The rule's row condition and the request's filters are combined, so only rows the rule
    // reaches become targets.
    where_sql(sql, access.rows, q.filters, read, q.trees);
    // LIMIT and OFFSET are added only with a limit or an order. With only an order, the bound -1
    // is read by SQLite as no upper bound, so OFFSET can follow.
    if (q.limit || !q.order.empty()) {
        order_sql(sql, q.order, read);
        sql << " LIMIT ";
        sql.bind(q.limit.value_or(-1));
        sql << " OFFSET ";
        sql.bind(q.offset);
    }
    auto st = sql.prepare(r.ctx.db);
    if (!st) return from_database(t, st.error());
    std::vector<std::int64_t> rowids;
    for (;;) {
        auto more = st->step();
        if (!more) return from_database(t, more.error());
        if (!*more) break;
        // Rowids are collected first, so the later updates or deletes act on the rows fixed by
        // this selection.
        rowids.push_back(st->integer(0));
    }
    return rowids;
}

// Gives one reached row `values`; the row must then satisfy `check`, or the request is refused.
// The change is recorded for the listeners.
Checked<void> update_one(Db& db, const Table& t, std::int64_t rowid, const RowValues& values, const Condition& check,
                         const Caller& caller, std::vector<TableChange>& changes) {
    auto before = stored_record(db, t, rowid);
    if (!before) return before.error();
    if (auto u = update_row(db, t, rowid, values); !u) return u.error();
    // The check runs on the stored row after the update, so it sees the new values. A refusal lets
    // the surrounding transaction undo the update.
    auto allowed = satisfies(db, t, rowid, check);
    if (!allowed) return allowed.error();
    if (!*allowed) return row_refused(caller, t);
    auto after = stored_record(db, t, rowid);
    if (!after) return after.error();
    changes.push_back(
        TableChange{.table = std::string(t.name), .type = "UPDATE", .record = *after, .old_record = *before});
    return {};
}

// The written rows as asked: nothing, an array, or the one object; the range counts the rows
// written, with the total when a count was asked for.
net::HttpResponse write_answer(int status, const Prefer& prefer, bool object, const json::array& rows,
                               std::size_t written) {
    // A representation turns 204 into 200 while 201 stays 201; the object form sends the first row
    // alone.
    net::HttpResponse res =
        prefer.representation ? json_answer(status == 201 ? 201 : 200, object ? rows.at(0) : json::value(rows), object)
                              : net::HttpResponse::empty(status);
    std::optional<std::int64_t> total;
    // With count=exact, the total equals the rows written: three rows written give a total of 3.
    if (prefer.count) total = static_cast<std::int64_t>(written);
    res.headers.emplace_back("Content-Range", content_range(0, written, total));
    return res;
}

}  // namespace

Checked<net::HttpResponse> insert_rows(const TableRequest& r) {
    const Table& t = r.table;
    const Caller& caller = r.caller;
    const Prefer& prefer = r.prefer;
    Db& db = r.ctx.db;
    const Access access = t.access_for(Operation::insert, caller);
    if (!access.granted) return table_denied(caller, t);
    auto body = json_body(r.http);
    if (!body) return body.error();
    auto rows = insert_values(t, *body, r.query, prefer);
    if (!rows) return rows.error();
    // Each row may use only columns the insert access lets the caller write.
    for (const auto& row : *rows)
        if (auto p = check_writable(t, access, row, caller)) return *p;

    // 1. An upsert needs a unique key to meet on, and the right to update what it meets.
    const bool upsert = prefer.resolution != Prefer::Resolution::none;
    // The key is the on_conflict columns, or the primary key when none are named.
    std::vector<const Column*> key = r.query.on_conflict;
    if (upsert && key.empty())
        for (auto name : t.primary_key()) key.push_back(t.column(name));
    std::vector<std::string_view> key_names;
    for (const Column* c : key) key_names.push_back(c->name);
    // An empty key never matches, so a table without a primary key needs on_conflict for an
    // upsert.
    if (upsert && !t.is_unique_key(key_names))
        return Problem{.status = 400,
                       .code = "42P10",
                       .message = "there is no unique or exclusion constraint matching the ON CONFLICT columns"};
    const bool merge = prefer.resolution == Prefer::Resolution::merge;
    // Ignore-duplicates needs no update right, because existing rows are skipped rather than
    // changed.
    const Access update_access = merge ? t.access_for(Operation::update, caller) : Access::denied();
    if (merge) {
        if (!update_access.granted) return table_denied(caller, t);
        for (const auto& row : *rows)
            if (auto p = check_writable(t, update_access, row, caller)) return *p;
    }
    const Access read_access = t.access_for(Operation::select, caller);
    // outputs is resolved before the transaction, so a bad select fails before anything is
    // written.
    if (prefer.representation && !read_access.granted) return table_denied(caller, t);
    auto out = outputs(t, r.query, read_access, caller);
    if (!out) return out.error();

    // 2. Every row in one transaction; a refused row undoes them all.
    json::array written;
    std::size_t count = 0;
    auto done = in_transaction(r.ctx, [&](std::vector<TableChange>& changes) -> Checked<void> {
        std::vector<std::int64_t> rowids;
        for (const auto& row : *rows) {
            std::optional<std::int64_t> existing;
            // The conflict lookup runs per row inside the transaction, so a later row can meet one
            // inserted earlier in the same request.
            if (upsert) {
                auto found = conflicting_row(db, t, key, row);
                if (!found) return found.error();
                existing = *found;
            }
            // With ignore-duplicates the existing row is left alone and not counted: two rows
            // where the second conflicts give a count of 1.
            if (existing && !merge) continue;
            if (existing) {
                // A merged row must first be one the update rule reaches; otherwise the whole
                // request is refused.
                auto reachable = satisfies(db, t, *existing, update_access.rows);
                if (!reachable) return reachable.error();
                if (!*reachable)
                    return denied(caller, "new row violates row-level security policy (USING expression) for table \"" +
                                              std::string(t.name) + "\"");
                if (auto u = update_one(db, t, *existing, row, update_access.check, caller, changes); !u)
                    return u.error();
                rowids.push_back(*existing);
                continue;
            }
            auto rowid = insert_row(db, t, row);
            if (!rowid) return rowid.error();
            // The insert check runs on the stored new row, defaults included; a refusal undoes
            // every row written so far.
            auto allowed = satisfies(db, t, *rowid, access.check);
            if (!allowed) return allowed.error();
            if (!*allowed) return row_refused(caller, t);
            auto after = stored_record(db, t, *rowid);
            if (!after) return after.error();
            changes.push_back(TableChange{.table = std::string(t.name), .type = "INSERT", .record = *after});
            rowids.push_back(*rowid);
        }
        count = rowids.size();
        // The single-object form needs exactly one inserted or merged row.
        if (r.object && rowids.size() != 1) return not_single(rowids.size());
        if (!prefer.representation) return {};
        auto back = read_back(db, t, read_access, *out, rowids);
        if (!back) return back.error();
        written = std::move(*back);
        // Read-back passes through the read rule and may return fewer rows than were written, so
        // the object form is checked again.
        if (r.object && written.size() != 1) return not_single(written.size());
        return {};
    });
    if (!done) return done.error();
    return write_answer(201, prefer, r.object, written, count);
}

// A row the rule would not let the caller leave behind refuses the whole request.
Checked<net::HttpResponse> update_rows(const TableRequest& r) {
    const Table& t = r.table;
    const Caller& caller = r.caller;
    Db& db = r.ctx.db;
    const Access access = t.access_for(Operation::update, caller);
    if (!access.granted) return table_denied(caller, t);
    auto body = json_body(r.http);
    if (!body) return body.error();
    auto values = update_values(t, *body);
    if (!values) return values.error();
    if (auto p = check_writable(t, access, *values, caller)) return *p;
    const Access read = t.access_for(Operation::select, caller);
    if (r.prefer.representation && !read.granted) return table_denied(caller, t);
    auto out = outputs(t, r.query, read, caller);
    if (!out) return out.error();

    json::array written;
    std::size_t count = 0;
    auto done = in_transaction(r.ctx, [&](std::vector<TableChange>& changes) -> Checked<void> {
        std::vector<std::int64_t> rowids;
        // Empty values reach no row: nothing is selected, updated or counted.
        if (!values->empty()) {
            auto reached = targets(r, access, read);
            if (!reached) return reached.error();
            rowids = std::move(*reached);
        }
        for (const auto rowid : rowids)
            if (auto u = update_one(db, t, rowid, *values, access.check, caller, changes); !u) return u.error();
        count = rowids.size();
        if (r.object && rowids.size() != 1) return not_single(rowids.size());
        if (!r.prefer.representation) return {};
        auto back = read_back(db, t, read, *out, rowids);
        if (!back) return back.error();
        written = std::move(*back);
        return {};
    });
    if (!done) return done.error();
    return write_answer(204, r.prefer, r.object, written, count);
}

// The representation is what the removed rows held.
Checked<net::HttpResponse> delete_rows(const TableRequest& r) {
    const Table& t = r.table;
    const Caller& caller = r.caller;
    Db& db = r.ctx.db;
    const Access access = t.access_for(Operation::remove, caller);
    if (!access.granted) return table_denied(caller, t);
    const Access read = t.access_for(Operation::select, caller);
    if (r.prefer.representation && !read.granted) return table_denied(caller, t);
    auto out = outputs(t, r.query, read, caller);
    if (!out) return out.error();

    json::array removed;
    std::size_t count = 0;
    auto done = in_transaction(r.ctx, [&](std::vector<TableChange>& changes) -> Checked<void> {
        auto reached = targets(r, access, read);
        if (!reached) return reached.error();
        count = reached->size();
        if (r.object && reached->size() != 1) return not_single(reached->size());
        // Rows are read back before deletion, since they are gone afterwards.
        if (r.prefer.representation) {
            auto back = read_back(db, t, read, *out, *reached);
            if (!back) return back.error();
            removed = std::move(*back);
        }
        for (const auto rowid : *reached) {
            auto before = stored_record(db, t, rowid);
            if (!before) return before.error();
            if (auto d = delete_row(db, t, rowid); !d) return d.error();
            changes.push_back(TableChange{.table = std::string(t.name), .type = "DELETE", .old_record = *before});
        }
        return {};
    });
    if (!done) return done.error();
    return write_answer(204, r.prefer, r.object, removed, count);
}

}  // namespace zv::backend::rest
