/*
 * Builds SQL in SQLite's dialect (rowid, GLOB, RETURNING) for table requests. Sql collects
 * statement text and its bound values in step, and the *_sql helpers append column references,
 * filters, logic trees, WHERE, ORDER BY and select lists to it, reading masked columns through the
 * caller's Access. The finished Sql is prepared against a Db and stepped; read_back reuses one
 * prepared statement for many row ids through rebind. The row-id helpers insert, update, delete,
 * test and read single rows, turning database errors into Problems through from_database.
 */
#include "backend/postgrest/sql.hpp"

#include <algorithm>

namespace zv::backend::postgrest {

namespace json = boost::json;

Sql& Sql::condition(const Condition& c) {
    // The condition is parenthesized so that an OR inside it cannot absorb what follows. Its
    // values are appended in order because params_ must follow the order of placeholders in text_:
    // rebind gives the i-th value index i+1.
    text_ += '(';
    text_ += c.sql();
    text_ += ')';
    params_.insert(params_.end(), c.params().begin(), c.params().end());
    return *this;
}

// Binds every collected value right after preparing, so the statement is ready to step.
Result<Statement> Sql::prepare(Db& db) const {
    auto st = db.prepare(text_);
    if (!st) return st.error();
    rebind(*st);
    return st;
}

// When last is given, the final collected value is swapped for it and all others are rebound
// unchanged. read_back relies on this: built with rowid 7, rebinding with last 9 selects row 9.
void Sql::rebind(Statement& st, std::optional<Value> last) const {
    for (std::size_t i = 0; i < params_.size(); ++i)
        st.bind(static_cast<int>(i + 1), last && i + 1 == params_.size() ? *last : params_[i]);
}

void column_sql(Sql& sql, const Column& c, const Access& read) {
    // A masked column reads as NULL outside full_rows. Filters and ORDER BY use this same
    // expression, so filtering or sorting on the column cannot tell hidden values apart.
    if (read.masked(c.name)) {
        sql << "CASE WHEN ";
        sql.condition(read.full_rows);
        sql << " THEN " << quote_identifier(c.name) << " END";
    } else {
        sql << quote_identifier(c.name);
    }
}

void filter_sql(Sql& sql, const Filter& f, const Access& read) {
    if (f.negate) sql << "NOT (";
    column_sql(sql, *f.column, read);
    // compare uses only the first value; at() throws std::out_of_range if the filter has none.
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
        // In SQLite, GLOB matches case-sensitively and LIKE folds ASCII case, which matches like
        // and ilike; ilike also takes backslash as its escape.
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
        // IS 1 and IS 0 give false rather than NULL for a null column, so a negated is_true also
        // matches null rows.
        case Op::is_true:
            sql << " IS 1";
            break;
        case Op::is_false:
            sql << " IS 0";
            break;
    }
    if (f.negate) sql << ")";
}

void tree_sql(Sql& sql, const LogicTree& tree, const Access& read) {
    // SQL's NULL makes "NOT (x = 1)" unknown for a null x, as the platform's SQL does.
    if (tree.negate) sql << "NOT ";
    sql << "(";
    // Direct filters are joined first and child trees after them; under AND or OR this order does
    // not change the result.
    const std::string_view join = tree.any ? " OR " : " AND ";
    bool first = true;
    for (const auto& f : tree.filters) {
        if (!first) sql << join;
        first = false;
        filter_sql(sql, f, read);
    }
    for (const auto& child : tree.children) {
        if (!first) sql << join;
        first = false;
        tree_sql(sql, child, read);
    }
    if (first) sql << (tree.any ? "0" : "1");  // "()" : nothing to hold, or nothing to fail
    sql << ")";
}

void where_sql(Sql& sql, const Condition& rows, const std::vector<Filter>& filters, const Access& read,
               const std::vector<LogicTree>& trees) {
    sql << " WHERE ";
    // The access rule's rows condition comes first, and every filter and tree is ANDed after it,
    // so no client filter can widen the rows the caller sees.
    sql.condition(rows);
    for (const auto& f : filters) {
        sql << " AND ";
        filter_sql(sql, f, read);
    }
    for (const auto& tree : trees) {
        sql << " AND ";
        tree_sql(sql, tree, read);
    }
}

void order_sql(Sql& sql, const std::vector<OrderTerm>& order, const Access& read) {
    sql << " ORDER BY ";
    for (const auto& term : order) {
        column_sql(sql, *term.column, read);
        sql << (term.descending ? " DESC" : " ASC") << (term.nulls_first ? " NULLS FIRST, " : " NULLS LAST, ");
    }
    // Each term ends with a comma, so rowid always closes the list. With no order= the clause is
    // just ORDER BY rowid, which keeps limit/offset pages deterministic when other keys tie.
    sql << "rowid";
}

Checked<std::vector<Output>> outputs(const Table& t, const Query& q, const Access& read, const Caller& caller) {
    std::vector<Output> out;
    // Columns from * are the readable ones in table order, with unreadable ones silently left out.
    // An explicitly selected unreadable column refuses the request instead. "select=*,id" yields
    // id twice.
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
    // A SELECT list cannot be empty, so one unnamed NULL keeps the rows countable; read_outputs
    // then turns each row into an empty object.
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
    // Rows pass through unchanged on error or when there are outputs. Otherwise the placeholder
    // NULL column is discarded, so two matching rows give [{}, {}].
    if (!rows || !out.empty()) return rows;
    for (auto& row : *rows) row = json::object{};
    return rows;
}

// --- Rows by their row id ---

Checked<json::object> stored_record(Db& db, const Table& t, std::int64_t rowid) {
    Sql sql;
    // Reads every column with no access rules or masking. A row id with no row yields an empty
    // object rather than a refusal.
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
    // Constant conditions are answered without touching the database.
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
    // step reports whether a row came back, which is the answer: the row exists and meets c.
    return *found;
}

Checked<json::array> read_back(Db& db, const Table& t, const Access& read, const std::vector<Output>& out,
                               const std::vector<std::int64_t>& rowids) {
    json::array rows;
    // With no row ids, no statement is prepared.
    if (rowids.empty()) return rows;
    Sql sql;
    sql << "SELECT ";
    select_list_sql(sql, out, read);
    sql << " FROM " << quote_identifier(t.name) << " WHERE ";
    sql.condition(read.rows);
    sql << " AND rowid = ";
    // The row id is bound last, after any values from masks in the select list and from read.rows,
    // so rebind's last can replace it for each id.
    sql.bind(rowids.front());
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    // Ids hidden by read.rows give no row, and the result keeps the order of rowids.
    for (const auto rowid : rowids) {
        st->reset();
        sql.rebind(*st, Value{rowid});
        auto one = read_outputs(*st, out);
        if (!one) return from_database(t, one.error());
        for (auto& row : *one) rows.push_back(std::move(row));
    }
    return rows;
}

Checked<std::int64_t> insert_row(Db& db, const Table& t, const RowValues& row) {
    Sql sql;
    sql << "INSERT INTO " << quote_identifier(t.name);
    // An empty row, as from missing=default with every key absent, inserts all column defaults.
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
    // A missing RETURNING row is reported as an internal failure rather than read as an id.
    if (!*done) return Problem{.status = 500, .code = "XX000", .message = "The row was not stored"};
    return st->integer(0);
}

Checked<void> update_row(Db& db, const Table& t, std::int64_t rowid, const RowValues& values) {
    // With nothing to set, this returns success without checking that the row exists.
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

Checked<void> delete_row(Db& db, const Table& t, std::int64_t rowid) {
    Sql sql;
    sql << "DELETE FROM " << quote_identifier(t.name) << " WHERE rowid = ";
    sql.bind(rowid);
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    // Deleting a row id with no row still succeeds here.
    if (auto d = st->run(); !d) return from_database(t, d.error());
    return {};
}

Checked<std::optional<std::int64_t>> conflicting_row(Db& db, const Table& t, const std::vector<const Column*>& key,
                                                     const RowValues& row) {
    Sql sql;
    sql << "SELECT rowid FROM " << quote_identifier(t.name) << " WHERE 1";
    for (const Column* c : key) {
        auto it = std::find_if(row.begin(), row.end(), [&](const auto& cv) { return cv.first == c; });
        // A key column absent from the row or holding NULL cannot match, since NULL equals nothing
        // in SQL, so no conflict is reported and no query runs.
        if (it == row.end() || std::holds_alternative<std::nullptr_t>(it->second)) return std::optional<std::int64_t>{};
        sql << " AND " << quote_identifier(c->name) << " = ";
        sql.bind(it->second);
    }
    auto st = sql.prepare(db);
    if (!st) return from_database(t, st.error());
    auto found = st->step();
    if (!found) return from_database(t, found.error());
    // Only the first matching row's id is returned.
    if (!*found) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{st->integer(0)};
}

}  // namespace zv::backend::postgrest
