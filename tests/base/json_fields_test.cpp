/*
 * Checks the JSON field readers, which look up a key in a Boost.JSON value and return an empty
 * optional or a null pointer when the key is missing, the value is not an object, or the field has
 * the wrong shape. NumberText selects whether numeric text inside strings counts as a number.
 * Other cases show that non-finite values read as absent, that integers must be whole, and that
 * the json::object overloads match the json::value ones.
 */
#include "base/json_fields.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace json = boost::json;
using zv::base::NumberText;

TEST(JsonFields, NumbersFromEveryShapeAFeedSends) {
    const auto row = json::parse(R"({
        "int": 12, "big": 18446744073709551615, "real": 1.5, "text": " 2.5e1 ", "plus": "+3",
        "junk": "12abc", "empty": "", "null": null, "flag": true, "list": [1], "obj": {"a": 1}
    })");
    struct Case {
        const char* key;
        NumberText mode;
        std::optional<double> expected;
    };
    // The unsigned maximum is read as a double even in reject mode. In accept mode, text with
    // surrounding spaces, an exponent or a leading plus parses, but trailing junk, empty text,
    // null, booleans, arrays and objects stay absent.
    const Case cases[] = {
        {"int", NumberText::reject, 12.0},
        {"big", NumberText::reject, 18446744073709551615.0},
        {"real", NumberText::reject, 1.5},
        {"text", NumberText::reject, std::nullopt},
        {"text", NumberText::accept, 25.0},
        {"plus", NumberText::accept, 3.0},
        {"junk", NumberText::accept, std::nullopt},
        {"empty", NumberText::accept, std::nullopt},
        {"null", NumberText::accept, std::nullopt},
        {"flag", NumberText::accept, std::nullopt},
        {"list", NumberText::accept, std::nullopt},
        {"obj", NumberText::accept, std::nullopt},
        {"missing", NumberText::accept, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::base::json_number(row, c.key, c.mode), c.expected) << c.key;
    // Not an object at all: every field is absent.
    EXPECT_EQ(zv::base::json_number(json::value(3), "int"), std::nullopt);
    EXPECT_EQ(zv::base::json_number(json::parse("[1,2]"), "0"), std::nullopt);
}

// Infinity and NaN read as absent whether stored as numbers or given as the text "inf" in accept
// mode.
TEST(JsonFields, NonFiniteFiguresReadAsAbsent) {
    json::object row;
    row["inf"] = std::numeric_limits<double>::infinity();
    row["nan"] = std::numeric_limits<double>::quiet_NaN();
    row["inf_text"] = "inf";
    EXPECT_EQ(zv::base::json_number(row, "inf"), std::nullopt);
    EXPECT_EQ(zv::base::json_number(row, "nan"), std::nullopt);
    EXPECT_EQ(zv::base::json_number(row, "inf_text", NumberText::accept), std::nullopt);
}

// 7.0 converts to 7 while 7.5 and 1e300 are refused. Text converts only in accept mode, and the
// unsigned maximum is refused although it is a whole number.
TEST(JsonFields, IntegersOnlyWhenWholeAndInRange) {
    const auto row = json::parse(R"({"a": 7, "b": 7.0, "c": 7.5, "d": 1e300, "e": "42", "f": 18446744073709551615})");
    EXPECT_EQ(zv::base::json_integer(row, "a"), 7);
    EXPECT_EQ(zv::base::json_integer(row, "b"), 7);
    EXPECT_EQ(zv::base::json_integer(row, "c"), std::nullopt);
    EXPECT_EQ(zv::base::json_integer(row, "d"), std::nullopt);
    EXPECT_EQ(zv::base::json_integer(row, "e"), std::nullopt);
    EXPECT_EQ(zv::base::json_integer(row, "e", NumberText::accept), 42);
    EXPECT_EQ(zv::base::json_integer(row, "f"), std::nullopt);
}

// json_text takes only strings, returned as stored, while json_text_loose also renders numbers and
// booleans but still refuses null and objects. json_bool refuses strings, and json_member gives a
// null pointer only for a missing key.
TEST(JsonFields, TextAndFlags) {
    const auto row = json::parse(R"({"s": "a<b", "n": 1.25, "t": true, "z": null, "o": {}})");
    EXPECT_EQ(zv::base::json_text(row, "s"), "a<b");
    EXPECT_EQ(zv::base::json_text(row, "n"), std::nullopt);
    EXPECT_EQ(zv::base::json_text_loose(row, "n"), "1.25");
    EXPECT_EQ(zv::base::json_text_loose(row, "t"), "true");
    EXPECT_EQ(zv::base::json_text_loose(row, "z"), std::nullopt);
    EXPECT_EQ(zv::base::json_text_loose(row, "o"), std::nullopt);
    EXPECT_EQ(zv::base::json_bool(row, "t"), true);
    EXPECT_EQ(zv::base::json_bool(row, "s"), std::nullopt);
    ASSERT_NE(zv::base::json_member(row, "o"), nullptr);
    EXPECT_EQ(zv::base::json_member(row, "missing"), nullptr);
}

// For every reader, key and mode, passing the object directly must give the same result as passing
// the value that wraps it, including null and missing keys.
TEST(JsonFields, AnObjectReadsLikeTheValueThatHoldsIt) {
    const auto row = json::parse(R"({"s": "a", "n": 2.5, "t": "3", "i": 7, "b": false, "z": null})");
    const json::object& o = row.as_object();
    for (const char* key : {"s", "n", "t", "i", "b", "z", "missing"}) {
        EXPECT_EQ(zv::base::json_member(o, key), zv::base::json_member(row, key)) << key;
        EXPECT_EQ(zv::base::json_text(o, key), zv::base::json_text(row, key)) << key;
        for (NumberText mode : {NumberText::reject, NumberText::accept}) {
            EXPECT_EQ(zv::base::json_number(o, key, mode), zv::base::json_number(row, key, mode)) << key;
            EXPECT_EQ(zv::base::json_integer(o, key, mode), zv::base::json_integer(row, key, mode)) << key;
        }
        EXPECT_EQ(zv::base::json_bool(o, key), zv::base::json_bool(row, key)) << key;
    }
}
