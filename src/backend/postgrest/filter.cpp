/*
 * Turns filter text into Filter and LogicTree values. read_filter splits "[not.]op.operand", looks
 * the operator up in spellings, checks that the dialect serves it, and converts the operand to the
 * column's type with text_to_stored; like and ilike become patterns instead, in reads a list, and
 * is selects one of four Ops. read_column_filter puts "column=" in front of that, and
 * read_logic_tree recurses through read_tree, split_items and read_item, where each item is either
 * a nested and/or or a column filter read in the rest dialect. Every layer shifts error offsets so
 * that they count from the start of its caller's text.
 */
#include "backend/postgrest/filter.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zv::backend::postgrest {

namespace {

struct Spelling {
    std::string_view name;
    Op op;
};

// The operators as written; "is" stands for the four is_ forms.
constexpr std::array<Spelling, 10> spellings = {{{"eq", Op::eq},
                                                 {"neq", Op::neq},
                                                 {"gt", Op::gt},
                                                 {"gte", Op::gte},
                                                 {"lt", Op::lt},
                                                 {"lte", Op::lte},
                                                 {"like", Op::like},
                                                 {"ilike", Op::ilike},
                                                 {"in", Op::in},
                                                 {"is", Op::is_null}}};

// rest serves every operator; realtime serves only the comparisons and in, so read_filter refuses
// like, ilike and is there as unknown_operator.
bool serves(Dialect dialect, Op op) {
    if (dialect == Dialect::rest) return true;
    return op == Op::eq || op == Op::neq || op == Op::gt || op == Op::gte || op == Op::lt || op == Op::lte ||
           op == Op::in;
}

// A LIKE pattern ("*" and "%" any run, "_" one character, "\" escapes) as a GLOB pattern,
// so that `like` keeps its case-sensitive meaning.
std::string like_to_glob(std::string_view pattern) {
    // Example: the LIKE pattern a\_b*% becomes a_b**; the escaped "_" stays a literal character,
    // and both "*" and "%" turn into GLOB's "*". A literal "?" or "[" is wrapped in brackets
    // because both are GLOB metacharacters. A lone trailing backslash is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char next = pattern[++i];
            if (next == '*' || next == '?' || next == '[')
                out += std::string("[") + next + "]";
            else
                out.push_back(next);
        } else if (c == '*' || c == '%') {
            out.push_back('*');
        } else if (c == '_') {
            out.push_back('?');
        } else if (c == '?' || c == '[') {
            out += std::string("[") + c + "]";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Only "*" is rewritten, so "*apple*" becomes "%apple%"; "_" and "%" keep their LIKE meaning.
std::string ilike_pattern(std::string_view pattern) {
    std::string out(pattern);
    std::replace(out.begin(), out.end(), '*', '%');
    return out;
}

FilterError syntax(FilterError::Kind kind, std::size_t at, std::string_view op = {}) {
    return FilterError{.kind = kind, .at = at, .op = std::string(op)};
}

// A value error carries no offset (at stays 0); the column type's Error explains the refusal.
FilterError bad_value(Error e) { return FilterError{.kind = FilterError::Kind::bad_value, .value = std::move(e)}; }

/// Deepest nesting of logic trees one request may write.
constexpr int max_tree_depth = 16;

// One item that split_items cut out of a tree's text, with its position kept so that errors can
// point into the caller's text.
struct Item {
    std::string_view text;
    std::size_t at = 0;  // offset of the item in the tree's text
};

// The items of "(a,b(c,d),"e,f")": commas at the outer level separate; parentheses nest and
// double quotes (with \ escapes) keep what they hold. Nothing when the parentheses or quotes
// do not close.
std::optional<std::vector<Item>> split_items(std::string_view text) {
    // Example: "(a,b(c,d))" gives "a" at offset 1 and "b(c,d)" at offset 3. "()" gives a single
    // empty item, which read_tree refuses. Inside quotes a backslash skips the character after it,
    // so an escaped quote does not end the quoted run.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    std::vector<Item> items;
    int depth = 0;
    bool quoted = false;
    std::size_t start = 1;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return std::nullopt;
        } else if (c == ',' && depth == 0) {
            items.push_back(Item{text.substr(start, i - start), start});
            start = i + 1;
        }
    }
    if (quoted || depth != 0) return std::nullopt;
    // The text after the last outer comma, up to but not including the closing parenthesis.
    items.push_back(Item{text.substr(start, text.size() - 1 - start), start});
    return items;
}

// "\"a,b\"" as a,b: a whole value in double quotes, backslash taking the next character.
std::optional<std::string> unquote(std::string_view v) {
    // A backslash just before the closing quote is kept as a literal character, because the i + 2
    // check leaves it alone.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out.push_back(v[i]);
    }
    return out;
}

// Declared ahead because read_item and read_tree call each other for nested trees.
FilterResult<LogicTree> read_tree(const Table& table, bool any, bool negate, std::string_view text, int depth);

// One item of a tree: "column.[not.]op.value" or "[not.](and|or)(...)".
FilterResult<void> read_item(const Table& table, LogicTree& tree, Item item, int depth) {
    using Kind = FilterError::Kind;
    // `at` is this item's offset in the tree text; shift adds it to errors from read_filter, whose
    // offsets count from the condition.
    std::string_view v = item.text;
    std::size_t at = item.at;
    const auto shift = [&](FilterError e) {
        e.at += at;
        return e;
    };
    // 1. A nested tree.
    bool negate = false;
    std::string_view rest = v;
    if (rest.starts_with("not.")) {
        negate = true;
        rest.remove_prefix(4);
    }
    // "and" gives any = false and "or" gives any = true. The name must be followed directly by
    // "(", so an item such as android.eq.x falls through to be read as a column filter.
    for (const auto& [name, any] : {std::pair<std::string_view, bool>{"and", false}, {"or", true}}) {
        if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '(') {
            // Offset of the child's "(" in this tree's text (item offset, plus 4 when "not." is
            // present, plus the name), since the child's errors count from its own text.
            const std::size_t inner_at = at + static_cast<std::size_t>(rest.data() - v.data()) + name.size();
            auto child = read_tree(table, any, negate, rest.substr(name.size()), depth + 1);
            if (!child) {
                FilterError e = child.error();
                e.at += inner_at;
                return e;
            }
            tree.children.push_back(std::move(*child));
            return {};
        }
    }
    // 2. A filter on a column.
    const auto dot = v.find('.');
    // An item with no dot or with a leading dot names no column; the error points at the item's
    // end.
    if (dot == std::string_view::npos || dot == 0) return syntax(Kind::bad_tree, at + v.size());
    const Column* column = table.column(v.substr(0, dot));
    if (!column) return syntax(Kind::no_column, at, v.substr(0, dot));
    std::string_view condition = v.substr(dot + 1);
    // From here `at` points to the start of the condition, which is where read_filter's offsets
    // begin.
    at += dot + 1;
    // A whole value in double quotes keeps its commas and parentheses (lists quote their own items).
    std::string unquoted;
    // The search skips a leading "not." so that op covers it. Example: name.not.eq."a,b" gives op
    // "not.eq", and the condition becomes not.eq.a,b; for in the quotes are left for read_list to
    // handle per item.
    const std::size_t op_dot = condition.find('.', condition.starts_with("not.") ? 4 : 0);
    if (op_dot != std::string_view::npos) {
        const std::string_view op = condition.substr(0, op_dot);
        if (op != "in" && op != "not.in")
            if (auto plain = unquote(condition.substr(op_dot + 1))) {
                unquoted = std::string(condition.substr(0, op_dot + 1)) + *plain;
                condition = unquoted;
            }
    }
    // Filters inside a logic tree are always read in the rest dialect, because only rest/v1 reads
    // trees.
    auto f = read_filter(*column, condition, Dialect::rest);
    if (!f) return shift(f.error());
    tree.filters.push_back(std::move(*f));
    return {};
}

FilterResult<LogicTree> read_tree(const Table& table, bool any, bool negate, std::string_view text, int depth) {
    // read_logic_tree starts at depth 1, so at most 16 levels of nesting are read; deeper text is
    // refused with offset 0.
    if (depth > max_tree_depth) return syntax(FilterError::Kind::bad_tree, 0);
    auto items = split_items(text);
    if (!items) return syntax(FilterError::Kind::bad_tree, 0);
    LogicTree tree{.any = any, .negate = negate};
    for (const auto& item : *items) {
        // An empty item, as in "(a,,b)" or "()", is refused at its own offset.
        if (item.text.empty()) return syntax(FilterError::Kind::bad_tree, item.at);
        if (auto read = read_item(table, tree, item, depth); !read) return read.error();
    }
    return tree;
}

}  // namespace

// Example: (AAPL,"BRK,B") gives AAPL and BRK,B. A quote opens only at the start of an item; a
// quote in the middle of an unquoted item is kept as an ordinary character. An unclosed quote is
// refused, and "(,)" gives two empty items.
std::optional<std::vector<std::string>> read_list(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    if (text.empty()) return items;
    std::string current;
    bool quoted = false, was_quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                current.push_back(text[++i]);
            else if (c == '"')
                quoted = false;
            else
                current.push_back(c);
        } else if (c == '"' && current.empty() && !was_quoted) {
            quoted = was_quoted = true;
        } else if (c == ',') {
            items.push_back(std::exchange(current, {}));
            was_quoted = false;
        } else {
            if (was_quoted) return std::nullopt;  // text after a closing quote
            current.push_back(c);
        }
    }
    if (quoted) return std::nullopt;
    items.push_back(std::move(current));
    return items;
}

// is_null is found in spellings as "is"; the other three is_ forms are not in the table and are
// answered here.
std::string_view op_name(Op op) {
    if (op == Op::is_not_null || op == Op::is_true || op == Op::is_false) return "is";
    for (const auto& s : spellings)
        if (s.op == op) return s.name;
    return "is";
}

// "not." is taken only in the rest dialect; in realtime, not.eq.1 reads "not" as the operator name
// and is refused as unknown_operator at offset 0.
FilterResult<Filter> read_filter(const Column& column, std::string_view text, Dialect dialect) {
    using Kind = FilterError::Kind;
    Filter f{.column = &column};
    std::string_view v = text;
    std::size_t at = 0;
    // 1. "not." and the operator.
    if (dialect == Dialect::rest && v.starts_with("not.")) {
        f.negate = true;
        v.remove_prefix(4);
        at = 4;
    }
    const auto dot = v.find('.');
    // No dot means no operand; the offset points just past the end of the text.
    if (dot == std::string_view::npos) return syntax(Kind::no_operator, at + v.size());
    const std::string_view name = v.substr(0, dot);
    const std::string_view operand = v.substr(dot + 1);
    const auto spelled =
        std::find_if(spellings.begin(), spellings.end(), [&](const Spelling& s) { return s.name == name; });
    if (spelled == spellings.end() || !serves(dialect, spelled->op)) return syntax(Kind::unknown_operator, at, name);
    f.op = spelled->op;
    const std::size_t operand_at = at + dot + 1;

    // 2. The operand, in the column's type.
    const auto add = [&](std::string_view item) -> FilterResult<void> {
        // text_to_stored converts the text to the column's type; a refusal becomes bad_value.
        auto value = text_to_stored(column.type, item);
        if (!value) return bad_value(value.error());
        f.values.push_back(std::move(*value));
        return {};
    };
    switch (f.op) {
        // like and ilike patterns are stored as text and are not converted to the column's type.
        case Op::like:
            f.values.emplace_back(like_to_glob(operand));
            return f;
        case Op::ilike:
            f.values.emplace_back(ilike_pattern(operand));
            return f;
        // "in.()" yields an empty values list; each item is converted on its own, and the first
        // item that does not fit ends the read.
        case Op::in: {
            auto items = read_list(operand);
            if (!items) return syntax(Kind::bad_list, operand_at);
            for (const auto& item : *items)
                if (auto added = add(item); !added) return added.error();
            return f;
        }
        case Op::is_null: {
            // Compared in lower case, so NULL and Unknown are accepted; unknown means the same as
            // null.
            const std::string what = base::lower_ascii(operand);
            if (what == "null" || what == "unknown")
                f.op = Op::is_null;
            else if (what == "not_null")
                f.op = Op::is_not_null;
            else if (what == "true")
                f.op = Op::is_true;
            else if (what == "false")
                f.op = Op::is_false;
            else
                return syntax(Kind::bad_is_value, operand_at);
            return f;
        }
        default:
            if (auto added = add(operand); !added) return added.error();
            return f;
    }
}

// Splits at the first "=", so the column name cannot contain one; the text after it must hold a
// dot, or the error points at the end of the text. read_filter's offsets are shifted by eq + 1 so
// that they count from the start of `text`, and an unknown column is reported at offset 0.
FilterResult<Filter> read_column_filter(const Table& table, std::string_view text, Dialect dialect) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return syntax(FilterError::Kind::no_operator, text.size());
    if (text.find('.', eq) == std::string_view::npos) return syntax(FilterError::Kind::no_operator, text.size());
    const std::string_view name = text.substr(0, eq);
    const Column* column = table.column(name);
    if (!column) return syntax(FilterError::Kind::no_column, 0, name);
    auto f = read_filter(*column, text.substr(eq + 1), dialect);
    if (!f) {
        FilterError e = f.error();
        e.at += eq + 1;
        return e;
    }
    return f;
}

bool is_logic_key(std::string_view key) {
    return key == "or" || key == "and" || key == "not.or" || key == "not.and";
}

// Example: "not.or" gives negate = true and any = true. The tree starts at depth 1 against
// max_tree_depth.
FilterResult<LogicTree> read_logic_tree(const Table& table, std::string_view key, std::string_view text) {
    const bool negate = key.starts_with("not.");
    if (negate) key.remove_prefix(4);
    return read_tree(table, key == "or", negate, text, 1);
}

// Appends without clearing `out`: the tree's own filters first, then each child depth-first; a
// column named twice appears twice.
void tree_columns(const LogicTree& tree, std::vector<const Column*>& out) {
    for (const auto& f : tree.filters) out.push_back(f.column);
    for (const auto& child : tree.children) tree_columns(child, out);
}

}  // namespace zv::backend::postgrest
