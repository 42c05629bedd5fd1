#include "net/http.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace zv::net;

TEST(Http, DecodesFormsQueriesAndCookies) {
    const auto f = parse_form("symbol=BRK.B&q=a%20b+c&empty=&flag&bad=%zz%4");
    EXPECT_EQ(field(f, "symbol"), "BRK.B");
    EXPECT_EQ(field(f, "q"), "a b c");
    EXPECT_EQ(field(f, "empty"), "");
    EXPECT_EQ(field(f, "flag"), "");
    EXPECT_EQ(field(f, "bad"), "%zz%4");
    EXPECT_FALSE(field(f, "missing"));

    HttpRequest r;
    r.headers = {{"cookie", "a=1; zv_window=abc123 ; other=x=y"}};
    EXPECT_EQ(r.cookie("zv_window"), "abc123");
    EXPECT_EQ(r.cookie("other"), "x=y");
    EXPECT_FALSE(r.cookie("zv"));
    EXPECT_EQ(r.header("Cookie"), r.header("cookie"));
}

TEST(Http, EncodeThenDecodeRoundTrips) {
    for (const std::string& s :
         std::vector<std::string>{"plain", "a b&c=d/e?f#g", "ünïcødé", "100%", std::string("\0x", 2)})
        EXPECT_EQ(url_decode(url_encode(s)), s);
    EXPECT_EQ(url_encode("a b/c"), "a%20b%2Fc");
}
