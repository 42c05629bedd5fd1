/*
 * Checks the HTML builder through the serialized strings that str() returns. el escapes text and
 * attribute values, nests children, writes void elements without a closing tag, and drops URL
 * attributes whose scheme is not allowed, logging the drop. Url::path builds a percent-encoded
 * path that stays on this program.
 */
#include "app/ui/html.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

using namespace zv::app;

TEST(Html, TextAndAttributeValuesAreEscaped) {
    const std::string evil = R"(<script>alert("x")</script> & 'quotes')";
    // Text children and attribute values are both escaped for <, >, &, and double and single
    // quotes, so the payload stays text.
    const Html h = el("div", {{"title", evil}, {"data-note", "a\"><img src=x>"}}, evil);
    EXPECT_EQ(h.str(),
              "<div title=\"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;quotes&#39;\" "
              "data-note=\"a&quot;&gt;&lt;img src=x&gt;\">"
              "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;quotes&#39;</div>");
}

TEST(Html, ChildrenNestAndVoidElementsHaveNoClosingTag) {
    // An attribute set to true is written bare, one set to false is omitted, and an empty Html
    // child adds nothing.
    const Html h = el("p", {{"class", "x"}}, el("input", {{"type", "text"}, {"disabled", true}, {"hidden", false}}),
                      "a<b", Html());
    EXPECT_EQ(h.str(), "<p class=\"x\"><input type=\"text\" disabled>a&lt;b</p>");
}

TEST(Html, UrlAttributesOnlyTakeAllowedSchemes) {
    struct Case {
        std::string address;
        bool kept;
    };
    // Kept are http, https, root-relative paths and fragments. Dropped are script schemes in any
    // case or with whitespace or control bytes, data, protocol-relative and backslash paths, an
    // empty authority, file, empty, and mailto unless its scheme is requested.
    const Case cases[] = {
        {"https://example.com/a?b=1", true},
        {"http://example.com", true},
        {"/stocks?symbol=TSLA", true},
        {"#top", true},
        {"javascript:alert(1)", false},
        {"JaVaScRiPt:alert(1)", false},
        {" javascript:alert(1)", false},
        {"java\tscript:alert(1)", false},
        {"\x01javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"vbscript:msgbox", false},
        {"//evil.example/x", false},
        {"/\\evil.example", false},
        {"https:", false},
        {"https://", false},
        {"mailto:someone@example.com", false},  // not unless asked
        {"file:///etc/passwd", false},
        {"", false},
    };
    zv::log::Capture log;
    for (const auto& c : cases) {
        const Html a = el("a", {{"href", c.address}}, "x");
        const bool kept = a.str().find("href=") != std::string::npos;
        EXPECT_EQ(kept, c.kept) << c.address;
    }
    EXPECT_GT(log.count("Dropped unsafe address in href"), 0u);

    // Url::checked takes an explicit scheme set; a bare "mailto:" is refused, as is any scheme
    // outside the set.
    EXPECT_TRUE(Url::checked("mailto:someone@example.com", Schemes::web | Schemes::mailto));
    EXPECT_TRUE(Url::checked("tel:+15550100", Schemes::tel));
    EXPECT_FALSE(Url::checked("mailto:", Schemes::mailto));
    EXPECT_FALSE(Url::checked("https://example.com", Schemes::mailto));
}

TEST(Html, PathUrlsEncodeTheirQueryAndStayOnThisProgram) {
    EXPECT_EQ(Url::path("/stocks", {{"symbol", "BRK B&x=\"1\""}}).str(), "/stocks?symbol=BRK%20B%26x%3D%221%22");
    // A leading double slash collapses to one, and a relative path gains a leading slash.
    EXPECT_EQ(Url::path("//evil.example").str(), "/evil.example");
    EXPECT_EQ(Url::path("news", {{"a", "1"}, {"b", "2"}}).str(), "/news?a=1&b=2");
    const Html a = el("a", {{"href", Url::path("/x", {{"q", "<\">"}})}}, "x");
    EXPECT_EQ(a.str(), "<a href=\"/x?q=%3C%22%3E\">x</a>");
}

TEST(Html, ClassListsAndJoin) {
    // cls keeps the classes whose flag is true, space-separated in order; join concatenates,
    // escaping text but not trusted literals.
    EXPECT_EQ(cls({{"badge", true}, {"badge--green", false}, {"badge--red", true}}), "badge badge--red");
    EXPECT_EQ(join({text("a"), Html::trusted_literal("<br>"), text("<")}).str(), "a<br>&lt;");
}
