/*
 * Checks that read_column_filter reads a column=operator.value text the same way in the rest and
 * realtime dialects. For accepted filters both dialects must give the same operator, negation and
 * values. For refused filters they must give the same error kind and offset. Realtime must refuse
 * the operators that only rest accepts. Every case runs against the stock_prices table of
 * public_schema.
 */
#include "backend/postgrest/filter.hpp"

#include "backend/public_schema.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zv;
using namespace zv::backend;
using postgrest::Dialect;
using postgrest::FilterError;
using postgrest::Op;

namespace {

// Turns each parsed value into its text for comparison. A value that does not hold a std::string
// becomes "?", so an item read as any other type cannot match the expected texts.
std::vector<std::string> texts(const std::vector<Value>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) out.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "?");
    return out;
}

}  // namespace

// rest/v1 query filters and realtime subscription filters go through one reader: a text both
// serve means the same operator and the same values to both.
TEST(PostgrestFilter, RestAndRealtimeReadEveryFilterTheyBothServeAlike) {
    const Schema schema = public_schema();
    const Table& prices = *schema.table("stock_prices");
    struct Case {
        std::string text;
        Op op;
        std::vector<std::string> values;  // as stored text (symbol is a text column)
    };
    // A double quote opens a quoted item only as the item's first character, and inside quotes a
    // backslash keeps the next character literally. An empty item between two commas stays as an
    // empty text, and in.() yields an empty list.
    const Case cases[] = {
        {"symbol=eq.AAPL", Op::eq, {"AAPL"}},
        {"symbol=neq.a.b", Op::neq, {"a.b"}},
        {"symbol=gte.M", Op::gte, {"M"}},
        {"symbol=in.(AAPL,MSFT)", Op::in, {"AAPL", "MSFT"}},
        {R"f(symbol=in.(AAPL,"BRK,B"))f", Op::in, {"AAPL", "BRK,B"}},
        {R"f(symbol=in.("X(Y)","(,)",Z))f", Op::in, {"X(Y)", "(,)", "Z"}},
        {R"f(symbol=in.("say \"hi\"","back\\slash"))f", Op::in, {R"f(say "hi")f", R"f(back\slash)f"}},
        {R"f(symbol=in.(a"b,c"))f", Op::in, {R"f(a"b)f", R"f(c")f"}},  // quotes count only at an item's start
        {"symbol=in.(a,,b)", Op::in, {"a", "", "b"}},
        {R"f(symbol=in.(""))f", Op::in, {""}},
        {"symbol=in.()", Op::in, {}},
    };
    for (const auto& c : cases) {
        for (const Dialect dialect : {Dialect::rest, Dialect::realtime}) {
            const auto f = postgrest::read_column_filter(prices, c.text, dialect);
            ASSERT_TRUE(f) << c.text << " (" << (dialect == Dialect::rest ? "rest" : "realtime") << ")";
            EXPECT_EQ(f->column->name, "symbol") << c.text;
            EXPECT_EQ(f->op, c.op) << c.text;
            EXPECT_FALSE(f->negate) << c.text;
            EXPECT_EQ(texts(f->values), c.values) << c.text;
        }
    }
}

TEST(PostgrestFilter, MalformedFiltersAreRefusedByBothWithTheSameReason) {
    const Schema schema = public_schema();
    const Table& prices = *schema.table("stock_prices");
    struct Case {
        std::string text;
        FilterError::Kind kind;
        std::size_t at;
    };
    // at is the index in the text where reading failed. 10 is just past "symbol=in.": six letters,
    // '=' at 6, "in" at 7 and 8, '.' at 9. 7 is where the operator starts after "symbol=". 11 and
    // 6 are the full lengths of texts that have no dot after the operator. A missing column fails
    // at 0.
    const Case cases[] = {
        {"symbol=in.(AAPL", FilterError::Kind::bad_list, 10},
        {"symbol=in.AAPL", FilterError::Kind::bad_list, 10},
        {R"f(symbol=in.("AAPL"X))f", FilterError::Kind::bad_list, 10},  // text after a closing quote
        {R"f(symbol=in.("AAPL))f", FilterError::Kind::bad_list, 10},    // quote never closed
        {"symbol=zz.AAPL", FilterError::Kind::unknown_operator, 7},
        {"symbol=AAPL", FilterError::Kind::no_operator, 11},
        {"symbol", FilterError::Kind::no_operator, 6},
        {"nope=eq.1", FilterError::Kind::no_column, 0},
        {"price=eq.cheap", FilterError::Kind::bad_value, 0},
        {"price=in.(1,cheap)", FilterError::Kind::bad_value, 0},
    };
    for (const auto& c : cases) {
        for (const Dialect dialect : {Dialect::rest, Dialect::realtime}) {
            const auto f = postgrest::read_column_filter(prices, c.text, dialect);
            ASSERT_FALSE(f) << c.text;
            EXPECT_EQ(f.error().kind, c.kind) << c.text;
            // Offsets are compared for every kind except bad_value, whose position these cases
            // leave unchecked.
            if (c.kind != FilterError::Kind::bad_value) {
                EXPECT_EQ(f.error().at, c.at) << c.text;
            }
        }
    }
}

// What only rest/v1 serves: negation, patterns and is; realtime names the operator it refuses.
TEST(PostgrestFilter, RealtimeRefusesTheOperatorsOnlyRestServes) {
    const Schema schema = public_schema();
    const Table& prices = *schema.table("stock_prices");
    struct Case {
        std::string text;
        Op op;
        bool negate;
        std::string refused;
    };
    // Rest reads each text, while realtime refuses it as unknown_operator and names in op the word
    // it refused. That word is "not" for negations even when the operator after it, such as eq or
    // in, is one realtime serves. It is "is" for both is.null and is.NOT_NULL.
    const Case cases[] = {
        {"symbol=not.eq.AAPL", Op::eq, true, "not"},         {"symbol=like.A*", Op::like, false, "like"},
        {"symbol=ilike.a*", Op::ilike, false, "ilike"},      {"price=is.null", Op::is_null, false, "is"},
        {"price=is.NOT_NULL", Op::is_not_null, false, "is"}, {"symbol=not.in.(A,B)", Op::in, true, "not"},
    };
    for (const auto& c : cases) {
        const auto rest = postgrest::read_column_filter(prices, c.text, Dialect::rest);
        ASSERT_TRUE(rest) << c.text;
        EXPECT_EQ(rest->op, c.op) << c.text;
        EXPECT_EQ(rest->negate, c.negate) << c.text;
        const auto realtime = postgrest::read_column_filter(prices, c.text, Dialect::realtime);
        ASSERT_FALSE(realtime) << c.text;
        EXPECT_EQ(realtime.error().kind, FilterError::Kind::unknown_operator) << c.text;
        EXPECT_EQ(realtime.error().op, c.refused) << c.text;
    }
}
