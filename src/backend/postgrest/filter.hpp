// The filter grammar of the platform's table interface, read in one place for rest/v1
// (query-string filters) and realtime/v1 (table-change subscriptions), so one filter text
// always means one thing:
//
//   [not.]op.value   op: eq, neq, gt, gte, lt, lte, like, ilike ("*" as "%"),
//                    in.(a,"b,c",d) (double quotes keep commas and parentheses, \ escapes inside them),
//                    is.null | not_null | true | false | unknown
//
// and rest/v1 alone also reads logic trees, whose items are filters written "column.op.value"
// or nested trees:
//
//   or=(price.gt.100,and(symbol.eq.AAPL,price.lt.50))     not.or=(...)    and=(...)
//   items: column.[not.]op.value | [not.]and(...) | [not.]or(...); a value in double quotes
//   keeps its commas and parentheses (\ escapes inside them)
//
// Values are converted to the column's stored type here; a value that does not fit is refused.
// Realtime serves the subset the platform's change feed does: eq, neq, lt, lte, gt, gte and in,
// without "not." and without logic trees.
//
//   auto f = postgrest::read_filter(*table.column("symbol"), "in.(AAPL,\"BRK,B\")", Dialect::rest);
//   auto s = postgrest::read_column_filter(table, "symbol=eq.AAPL", Dialect::realtime);
//   auto t = postgrest::read_logic_tree(table, "not.or", "(price.gt.100,symbol.eq.AAPL)");
#pragma once

#include "backend/db.hpp"
#include "backend/schema.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backend::postgrest {

enum class Op { eq, neq, gt, gte, lt, lte, like, ilike, in, is_null, is_not_null, is_true, is_false };

/// Which service reads the filter, and so which operators it serves.
enum class Dialect {
    rest,      ///< every operator, with "not."
    realtime,  ///< eq, neq, lt, lte, gt, gte, in; no "not."
};

struct Filter {
    const Column* column = nullptr;
    Op op = Op::eq;
    bool negate = false;
    /// eq to lte: the one value; like: the GLOB pattern; ilike: the LIKE pattern; in: the
    /// list (possibly empty); is: none.
    std::vector<Value> values;
};

/// Filters joined by "and" or "or", possibly negated, possibly nested.
struct LogicTree {
    bool any = false;  ///< or: one item suffices; and: every item must hold
    bool negate = false;
    std::vector<Filter> filters;
    std::vector<LogicTree> children;
};

/// Why a filter text does not read.
struct FilterError {
    enum class Kind {
        no_operator,       ///< no "op.value" shape
        unknown_operator,  ///< `op` names no operator this dialect serves
        bad_list,          ///< in. without a well-formed "(...)" list
        bad_is_value,      ///< is. with something other than null, not_null, true, false, unknown
        bad_value,         ///< a value that does not fit the column (`value` says why, code 22P02)
        no_column,         ///< read_column_filter: no such column (`op` holds its name)
        bad_tree,          ///< a logic tree's parentheses, commas or items do not read
    };
    Kind kind = Kind::no_operator;
    std::size_t at = 0;  ///< offset into the filter text of the first character that could not be read
    std::string op;      ///< the operator as written (unknown_operator), or the column name (no_column)
    Error value;         ///< bad_value: the column type's refusal
};

template <class T>
using FilterResult = boost::system::result<T, FilterError>;

/// Reads "[not.]op.value" against `column`.
[[nodiscard]] FilterResult<Filter> read_filter(const Column& column, std::string_view text, Dialect dialect);

/// Reads "column=[not.]op.value" against `table` (the form of a subscription's filter). Offsets
/// in errors count from the start of `text`.
[[nodiscard]] FilterResult<Filter> read_column_filter(const Table& table, std::string_view text, Dialect dialect);

/// Reads a logic tree: `key` is "or", "and", "not.or" or "not.and" and `text` its "(item,...)".
/// Offsets in errors count from the start of `text`. Only rest/v1 reads logic trees.
[[nodiscard]] FilterResult<LogicTree> read_logic_tree(const Table& table, std::string_view key, std::string_view text);
/// True for the query-string names of logic trees.
[[nodiscard]] bool is_logic_key(std::string_view key);
/// Every column a tree's filters name, nested trees included.
void tree_columns(const LogicTree& tree, std::vector<const Column*>& out);

/// The items of "(a,b,"c,d")": commas separate, an item that starts with a double quote keeps
/// commas and parentheses up to its closing quote, and a backslash inside the quotes takes the
/// next character as it is. "()" has no items; text after a closing quote is refused.
[[nodiscard]] std::optional<std::vector<std::string>> read_list(std::string_view text);

/// The operator as it is written ("eq", "in", "is").
[[nodiscard]] std::string_view op_name(Op op);

}  // namespace zv::backend::postgrest
