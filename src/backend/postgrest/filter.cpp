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

bool serves(Dialect dialect, Op op) {
    if (dialect == Dialect::rest) return true;
    return op == Op::eq || op == Op::neq || op == Op::gt || op == Op::gte || op == Op::lt || op == Op::lte ||
           op == Op::in;
}

// A LIKE pattern ("*" and "%" any run, "_" one character, "\" escapes) as a GLOB pattern,
// so that `like` keeps its case-sensitive meaning.
std::string like_to_glob(std::string_view pattern) {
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

std::string ilike_pattern(std::string_view pattern) {
    std::string out(pattern);
    std::replace(out.begin(), out.end(), '*', '%');
    return out;
}

FilterError syntax(FilterError::Kind kind, std::size_t at, std::string_view op = {}) {
    return FilterError{.kind = kind, .at = at, .op = std::string(op)};
}

FilterError bad_value(Error e) { return FilterError{.kind = FilterError::Kind::bad_value, .value = std::move(e)}; }

}  // namespace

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

std::string_view op_name(Op op) {
    if (op == Op::is_not_null || op == Op::is_true || op == Op::is_false) return "is";
    for (const auto& s : spellings)
        if (s.op == op) return s.name;
    return "is";
}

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
        auto value = text_to_stored(column.type, item);
        if (!value) return bad_value(value.error());
        f.values.push_back(std::move(*value));
        return {};
    };
    switch (f.op) {
        case Op::like:
            f.values.emplace_back(like_to_glob(operand));
            return f;
        case Op::ilike:
            f.values.emplace_back(ilike_pattern(operand));
            return f;
        case Op::in: {
            auto items = read_list(operand);
            if (!items) return syntax(Kind::bad_list, operand_at);
            for (const auto& item : *items)
                if (auto added = add(item); !added) return added.error();
            return f;
        }
        case Op::is_null: {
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

}  // namespace zv::backend::postgrest
