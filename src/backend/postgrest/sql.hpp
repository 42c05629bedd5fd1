// SQL for table requests, built from the declarations and the read filters: names come from
// the schema, values are bound. Masked columns (see Access) read as null outside the rows the
// caller sees in full, in the output and in filters and order alike.
//
//   Sql sql;
//   sql << "SELECT ";
//   select_list_sql(sql, outputs, access);
//   sql << " FROM " << quote_identifier(t.name);
//   where_sql(sql, access.rows, q.filters, access);
//   auto st = sql.prepare(db);                       // every value bound
#pragma once

#include "backend/db.hpp"
#include "backend/postgrest/filter.hpp"
#include "backend/postgrest/problem.hpp"
#include "backend/postgrest/request.hpp"
#include "backend/schema.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::backend::postgrest {

/// SQL text with its bound values, in order.
class Sql {
public:
    Sql& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    Sql& bind(Value v) {
        text_ += '?';
        params_.push_back(std::move(v));
        return *this;
    }
    /// "(condition)", with the condition's values.
    Sql& condition(const Condition& c);
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::vector<Value>& params() const { return params_; }

    /// Prepares the statement and binds every value.
    [[nodiscard]] Result<Statement> prepare(Db& db) const;
    /// Binds the values again after a reset, replacing the last one by `last`.
    void rebind(Statement& st, std::optional<Value> last = std::nullopt) const;

private:
    std::string text_;
    std::vector<Value> params_;
};

/// A column as the reader sees it: masked columns read as null outside the fully visible rows.
void column_sql(Sql& sql, const Column& c, const Access& read);
/// One filter as a condition on its column.
void filter_sql(Sql& sql, const Filter& f, const Access& read);
/// A logic tree as one condition: "(a OR b OR (c AND d))", "NOT (...)" when negated.
void tree_sql(Sql& sql, const LogicTree& tree, const Access& read);
/// " WHERE (rows) AND filter AND ... AND tree AND ...".
void where_sql(Sql& sql, const Condition& rows, const std::vector<Filter>& filters, const Access& read,
               const std::vector<LogicTree>& trees = {});
/// " ORDER BY ...": the order asked for, then the order the rows were stored in.
void order_sql(Sql& sql, const std::vector<OrderTerm>& order, const Access& read);
/// The columns a read returns: those asked for, or every column the caller may read.
[[nodiscard]] Checked<std::vector<Output>> outputs(const Table& t, const Query& q, const Access& read,
                                                   const Caller& caller);
void select_list_sql(Sql& sql, const std::vector<Output>& out, const Access& read);
/// The rows of a statement whose result columns are `out`.
[[nodiscard]] Result<boost::json::array> read_outputs(Statement& st, const std::vector<Output>& out);

// --- Rows by their row id ---

/// The stored row (every column), or an empty object when there is none.
[[nodiscard]] Checked<boost::json::object> stored_record(Db& db, const Table& t, std::int64_t rowid);
/// True when the row satisfies `c`.
[[nodiscard]] Checked<bool> satisfies(Db& db, const Table& t, std::int64_t rowid, const Condition& c);
/// The rows as the caller may read them, in the order given.
[[nodiscard]] Checked<boost::json::array> read_back(Db& db, const Table& t, const Access& read,
                                                    const std::vector<Output>& out,
                                                    const std::vector<std::int64_t>& rowids);
/// Inserts a row and answers its row id.
[[nodiscard]] Checked<std::int64_t> insert_row(Db& db, const Table& t, const RowValues& row);
[[nodiscard]] Checked<void> update_row(Db& db, const Table& t, std::int64_t rowid, const RowValues& values);
[[nodiscard]] Checked<void> delete_row(Db& db, const Table& t, std::int64_t rowid);
/// The row holding the same unique key as `row`, if any. Rows missing a key column, or
/// holding null in one, never conflict.
[[nodiscard]] Checked<std::optional<std::int64_t>> conflicting_row(Db& db, const Table& t,
                                                                   const std::vector<const Column*>& key,
                                                                   const RowValues& row);

}  // namespace zv::backend::postgrest
