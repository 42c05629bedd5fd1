// Table declarations of the backend's tables service: each table's columns and the access
// rule that decides, for one caller and one operation, which rows and columns it reaches.
// Table and column names in SQL come only from these declarations; values are always bound
// parameters; rule conditions are SQL text written as literals in our own source.
//
//   Table t{.name = "notes", .columns = {{.name = "id", .type = Type::uuid, .key = Key::primary}, ...},
//           .owner = "user_id", .access = [](Operation op, const Caller& who) { return ...; }};
//   Access a = t.access_for(Operation::select, caller);   // then a.rows, a.columns, ...
#pragma once

#include "backend/db.hpp"
#include "backend/service.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backend {

/// Column types as clients see them. Booleans are stored as 0/1, JSON as its text,
/// timestamps as UTC ISO text with milliseconds, UUIDs as lower-case text.
enum class Type { text, integer, real, boolean, json, timestamp, uuid };

enum class Nullable { yes, no };
enum class Key { none, primary };

struct Column {
    std::string_view name;
    Type type = Type::text;
    Nullable nullable = Nullable::yes;
    /// The column's SQL default exactly as its migration writes it (empty: none). Rows
    /// inserted without the column get it from the database.
    std::string_view default_sql = {};
    Key key = Key::none;
    /// "table.column" this column refers to (empty: none).
    std::string_view references = {};
    /// Text columns: the most characters a value may have (0: no limit), as varchar(n).
    std::size_t max_chars = 0;
};

/// SQL text that can only be a string literal of our own source (the constructor runs at
/// compile time), used for rule conditions.
class SqlText {
public:
    template <std::size_t N>
    consteval SqlText(const char (&literal)[N]) : text_(literal, N - 1) {}  // NOLINT: implicit by design
    [[nodiscard]] std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

/// A row condition: SQL over the table's columns (unqualified names) with `?` placeholders,
/// and the values bound to them in order.
class Condition {
public:
    /// Every row.
    [[nodiscard]] static Condition always();
    /// No row.
    [[nodiscard]] static Condition never();
    /// "column" = value.
    [[nodiscard]] static Condition equals(std::string_view column, Value value);
    /// A condition written by hand, e.g. `Condition::where("\"is_public\" = 1")`.
    [[nodiscard]] static Condition where(SqlText sql, std::vector<Value> params = {});

    [[nodiscard]] bool is_always() const { return kind_ == Kind::always; }
    [[nodiscard]] bool is_never() const { return kind_ == Kind::never; }
    [[nodiscard]] const std::string& sql() const { return sql_; }
    [[nodiscard]] const std::vector<Value>& params() const { return params_; }

    friend Condition operator||(const Condition& a, const Condition& b);
    friend Condition operator&&(const Condition& a, const Condition& b);

private:
    enum class Kind { always, never, expression };
    Condition(Kind kind, std::string sql, std::vector<Value> params)
        : kind_(kind), sql_(std::move(sql)), params_(std::move(params)) {}
    Kind kind_;
    std::string sql_;
    std::vector<Value> params_;
};

enum class Operation { select, insert, update, remove };

/// What one caller may do with one operation on a table.
///
/// An operation that is not granted is refused with "permission denied" (42501). A granted
/// one reaches only the rows of `rows`: other rows are silently left out of reads, updates
/// and deletes, as row-level security does. Rows written by insert and update must satisfy
/// `check`, or the whole request is refused (42501) and nothing is written.
struct Access {
    bool granted = false;
    /// select, update, remove: the rows the caller reaches.
    Condition rows = Condition::never();
    /// insert, update: what every written row must satisfy.
    Condition check = Condition::never();
    /// The columns the caller may read (select) or write (insert, update); empty: all.
    std::vector<std::string_view> columns = {};
    /// select: rows outside `full_rows` show only `limited_columns`; their other columns
    /// read as null, and filters and order on those columns see null too.
    Condition full_rows = Condition::always();
    std::vector<std::string_view> limited_columns = {};

    /// Not granted at all.
    [[nodiscard]] static Access denied();
    /// Granted on the rows of `rows`, which written rows must also satisfy.
    [[nodiscard]] static Access rows_where(Condition rows);
    /// Granted on every row.
    [[nodiscard]] static Access everything();

    /// True when `columns` allows the column.
    [[nodiscard]] bool may_use(std::string_view column) const;
    /// True when the column reads as null on rows outside `full_rows`.
    [[nodiscard]] bool masked(std::string_view column) const;
};

/// Decides the access of one caller for one operation. Pure: no I/O, no clock.
using AccessRule = std::function<Access(Operation, const Caller&)>;

struct Table {
    std::string_view name;
    std::vector<Column> columns;
    /// Unique keys besides the primary key (each a list of column names).
    std::vector<std::vector<std::string_view>> unique = {};
    /// The column holding the owning user's id, when rows belong to users.
    std::string_view owner = {};
    AccessRule access;

    [[nodiscard]] const Column* column(std::string_view name) const;
    [[nodiscard]] std::vector<std::string_view> primary_key() const;
    /// True when `columns` (in any order) are the primary key or one of the unique keys.
    [[nodiscard]] bool is_unique_key(const std::vector<std::string_view>& columns) const;
    /// The caller's access. The service role passes every rule, as the platform's does.
    [[nodiscard]] Access access_for(Operation op, const Caller& caller) const;
};

/// Rows whose `owner_column` holds the caller's user id (no row for callers without one).
[[nodiscard]] Condition owned_by(std::string_view owner_column, const Caller& caller);

/// The tables a service serves, by name.
class Schema {
public:
    void add(Table table);
    [[nodiscard]] const Table* table(std::string_view name) const;
    [[nodiscard]] const std::vector<Table>& tables() const { return tables_; }

private:
    std::vector<Table> tables_;
};

/// `"name"`, with embedded quotes doubled.
[[nodiscard]] std::string quote_identifier(std::string_view name);
/// The type's name as error messages give it ("bigint", "timestamp with time zone").
[[nodiscard]] std::string_view type_name(Type type);

/// Converts a JSON value (from a request body or procedure argument) into its stored form.
/// Strings are accepted for every type, as the platform accepts them. Errors carry status 400
/// and code 22P02 ("invalid input syntax for type integer: \"x\"").
[[nodiscard]] Result<Value> to_stored(Type type, const boost::json::value& v);
/// The same for text from a query string.
[[nodiscard]] Result<Value> text_to_stored(Type type, std::string_view text);
/// The value as `column` stores it, refused (400, "22001") when it is longer than the
/// column's max_chars characters.
[[nodiscard]] Result<Value> to_stored(const Column& column, const boost::json::value& v);
[[nodiscard]] Result<void> check_length(const Column& column, const Value& stored);
/// The JSON form of a stored value.
[[nodiscard]] boost::json::value to_json(Type type, const Value& stored);

/// A changed row as `caller` may read it: nothing when the table's select rule hides the row,
/// else the record without the columns the caller may not read and with masked columns null.
/// For deciding which table changes a subscriber receives.
[[nodiscard]] Result<std::optional<boost::json::object>> visible_record(Db& db, const Table& table,
                                                                        const Caller& caller,
                                                                        const boost::json::object& record);

/// Reads every row of `st` as JSON objects keyed by result column name, converting the i-th
/// result column by `types[i]`.
[[nodiscard]] Result<boost::json::array> read_rows(Statement& st, std::span<const Type> types);
/// The same where the result columns carry `table`'s column names (others are read as text).
[[nodiscard]] Result<boost::json::array> read_rows(Statement& st, const Table& table);

}  // namespace zv::backend
