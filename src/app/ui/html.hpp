// The only way pages produce HTML. Text and attribute values are escaped by construction;
// tag and attribute names can only come from string literals in our own code (checked at
// compile time, so user data never becomes a name); URL attributes pass a scheme allow-list;
// our own fixed markup (icons) enters through one door, Html::trusted_literal.
//
//   Html row = el("tr", {{"class", up ? "up" : "down"}}, el("td", {}, symbol), el("td", {}, price));
//   Html link = el("a", {{"href", Url::path("/stocks", {{"symbol", symbol}})}}, "Open");
//   Html icon = Html::trusted_literal(R"(<svg viewBox="0 0 24 24">...</svg>)");
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::app {

namespace html_detail {
consteval bool name_char(char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
}
consteval bool valid_name(const char* s) {
    if (!s || !*s) return false;
    for (const char* p = s; *p; ++p)
        if (!name_char(*p, p == s)) return false;
    return true;
}
consteval bool equals(const char* a, const char* b) {
    while (*a && *b && *a == *b) ++a, ++b;
    return *a == *b;
}
// Lets a failed check stop compilation with a readable note.
void invalid_html_name_in_source();
}  // namespace html_detail

/// A tag name written in our source. Script and style bodies are never built from data.
struct TagName {
    consteval TagName(const char* s) : value(s) {  // NOLINT: implicit from a literal is the point.
        if (!html_detail::valid_name(s) || html_detail::equals(s, "script") || html_detail::equals(s, "style"))
            html_detail::invalid_html_name_in_source();
    }
    std::string_view value;
};

/// An attribute name written in our source. Inline event handlers ("on...") and srcdoc are
/// refused: pages carry no inline script.
struct AttrName {
    consteval AttrName(const char* s) : value(s) {  // NOLINT: implicit from a literal is the point.
        if (!html_detail::valid_name(s) || ((s[0] == 'o' || s[0] == 'O') && (s[1] == 'n' || s[1] == 'N')) ||
            html_detail::equals(s, "srcdoc"))
            html_detail::invalid_html_name_in_source();
    }
    std::string_view value;
};

/// URL schemes a link may use.
enum class Schemes : std::uint8_t { web = 1, mailto = 2, tel = 4 };
constexpr Schemes operator|(Schemes a, Schemes b) {
    return static_cast<Schemes>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool allows(Schemes set, Schemes s) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(s)) != 0;
}

/// An address that is safe to put into href/src: a path of this program, or an outside
/// address whose scheme passed the allow-list.
class Url {
public:
    /// A path of this program with URL-encoded query parameters: Url::path("/stocks", {{"symbol", "BRK.B"}}).
    static Url path(std::string_view path,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> query = {});
    /// An outside address, when its scheme is allowed (http and https by default) and it has
    /// something after the scheme; relative paths ("/x", "#id", "?q") are accepted too.
    static std::optional<Url> checked(std::string_view address, Schemes allowed = Schemes::web);

    [[nodiscard]] const std::string& str() const { return value_; }

private:
    explicit Url(std::string v) : value_(std::move(v)) {}
    std::string value_;
};

/// A fragment of HTML, safe by construction.
class Html {
public:
    Html() = default;

    /// Markup known when the program is compiled; nothing read at run time can be one.
    struct Literal {
        consteval Literal(const char* s) : value(s) {}  // NOLINT: implicit from a literal is the point.
        const char* value;
    };
    /// Fixed markup from our own source code (icons, separators). The only door for markup.
    static Html trusted_literal(Literal markup) { return Html(std::string(markup.value)); }

    [[nodiscard]] const std::string& str() const { return out_; }
    [[nodiscard]] std::string release() { return std::move(out_); }
    [[nodiscard]] bool empty() const { return out_.empty(); }

    Html& operator+=(const Html& other) {
        out_ += other.out_;
        return *this;
    }
    friend Html operator+(Html a, const Html& b) { return a += b; }

private:
    friend class HtmlWriter;
    explicit Html(std::string s) : out_(std::move(s)) {}
    std::string out_;
};

/// One attribute. Values are escaped; a URL attribute given plain text is checked against
/// the web allow-list and dropped (with a warning) when it fails; a boolean attribute is
/// written bare when true and left out when false.
struct Attr {
    Attr(AttrName n, std::string_view v) : name(n), value(v) {}
    Attr(AttrName n, const char* v) : name(n), value(v) {}
    Attr(AttrName n, std::string v) : name(n), value(std::move(v)) {}
    Attr(AttrName n, const Url& u) : name(n), value(u.str()), checked_url(true) {}
    Attr(AttrName n, bool on) : name(n), boolean(true), present(on) {}

    AttrName name;
    std::string value;
    bool checked_url = false;
    bool boolean = false;
    bool present = true;
};
using Attrs = std::vector<Attr>;

/// Escaped text.
[[nodiscard]] Html text(std::string_view s);
/// Escapes text for element content or an attribute value (& < > " ').
[[nodiscard]] std::string escape(std::string_view s);

/// Writes an element; children are Html or text (escaped).
class HtmlWriter {
public:
    static Html element(TagName tag, const Attrs& attrs, std::initializer_list<const Html*> children);
    static Html wrap(std::string s) { return Html(std::move(s)); }
};

namespace html_detail {
inline const Html& as_html(const Html& h) { return h; }
inline Html as_html(std::string_view s) { return text(s); }
inline Html as_html(const std::string& s) { return text(s); }
inline Html as_html(const char* s) { return text(s); }
}  // namespace html_detail

/// <tag attrs...>children...</tag>; void elements (input, img, br, ...) get no closing tag.
template <class... Children>
[[nodiscard]] Html el(TagName tag, const Attrs& attrs, const Children&... children) {
    // Keep converted temporaries alive for the call.
    auto converted = std::make_tuple(html_detail::as_html(children)...);
    return std::apply(
        [&](const auto&... h) { return HtmlWriter::element(tag, attrs, {&static_cast<const Html&>(h)...}); },
        converted);
}

/// Joins fragments.
[[nodiscard]] Html join(const std::vector<Html>& parts);

/// Builds a class list from (name, condition) pairs: cls({{"badge", true}, {"badge--green", up}}).
[[nodiscard]] std::string cls(std::initializer_list<std::pair<std::string_view, bool>> parts);

}  // namespace zv::app
