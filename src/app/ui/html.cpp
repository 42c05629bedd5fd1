/*
 * Implements the HTML builders: every text child and attribute value goes through append_escaped,
 * and every URL-type attribute whose value did not come from a Url is re-checked with Url::checked
 * before it is written. HtmlWriter::element is the one place that assembles tags; text, join and
 * cls produce the pieces it takes. Url::path and Url::checked are the two ways to obtain a Url,
 * and an Attr built from a Url skips the second check.
 */
#include "app/ui/html.hpp"
#include "base/text.hpp"

#include "base/log.hpp"
#include "net/http.hpp"

#include <algorithm>
#include <array>

namespace zv::app {

namespace {

// Elements without a closing tag; element writes no children for them.
constexpr std::array<std::string_view, 14> void_elements = {"area",  "base", "br",   "col",    "embed", "hr",  "img",
                                                            "input", "link", "meta", "source", "track", "wbr", "param"};

// Attributes whose value the browser treats as an address.
constexpr std::array<std::string_view, 15> url_attributes = {
    "href",       "src",    "action",  "formaction", "poster",    "cite",     "background", "ping",
    "xlink:href", "hx-get", "hx-post", "hx-put",     "hx-delete", "hx-patch", "sse-connect"};

bool is_url_attribute(std::string_view name) {
    return std::find(url_attributes.begin(), url_attributes.end(), name) != url_attributes.end();
}

// Escapes the five characters that can end text or a quoted attribute value, so the same output
// fits both places; every other byte, including UTF-8, passes unchanged.
void append_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
}

using base::lower_ascii;

}  // namespace

Url Url::path(std::string_view path, std::initializer_list<std::pair<std::string_view, std::string_view>> query) {
    std::string v;
    // A path of ours always starts with one slash; "//host" would leave the program.
    while (path.starts_with("//")) path.remove_prefix(1);
    // A missing leading slash is added, so "stocks" becomes "/stocks"; the loop above has already
    // turned "//evil" into "/evil".
    if (!path.starts_with('/')) v.push_back('/');
    v += path;
    // Parameters continue an existing query: Url::path("/a?x=1", {{"y", "2"}}) gives "/a?x=1&y=2",
    // with both key and value URL-encoded.
    char sep = v.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, val] : query) {
        v.push_back(sep);
        sep = '&';
        v += net::url_encode(k);
        v.push_back('=');
        v += net::url_encode(val);
    }
    return Url(std::move(v));
}

std::optional<Url> Url::checked(std::string_view address, Schemes allowed) {
    // Browsers ignore leading blanks and control characters before the scheme, and tabs or
    // newlines inside it ("java\tscript:"); judge the address as the browser will read it.
    std::string cleaned;
    for (char c : address)
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    std::string_view a = cleaned;
    while (!a.empty() && static_cast<unsigned char>(a.front()) <= 0x20) a.remove_prefix(1);
    if (a.empty()) return std::nullopt;
    // Relative forms pass as they are; "//host" and "/\host" are excluded because browsers read
    // them as another host.
    if ((a.starts_with('/') && !a.starts_with("//") && !a.starts_with("/\\")) || a.starts_with('#') ||
        a.starts_with('?'))
        return Url(std::string(a));
    const auto colon = a.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Compared in lower case, so "JavaScript:" is judged as "javascript:" and reaches the refusal
    // at the end.
    const std::string scheme = lower_ascii(a.substr(0, colon));
    const std::string_view rest = a.substr(colon + 1);
    if (scheme == "http" || scheme == "https") {
        if (!allows(allowed, Schemes::web) || !rest.starts_with("//") || rest.size() <= 2) return std::nullopt;
        return Url(std::string(a));
    }
    // mailto and tel pass only when their flag is in the allowed set and something follows the
    // colon.
    if (scheme == "mailto" && allows(allowed, Schemes::mailto) && !rest.empty()) return Url(std::string(a));
    if (scheme == "tel" && allows(allowed, Schemes::tel) && !rest.empty()) return Url(std::string(a));
    return std::nullopt;
}

std::string escape(std::string_view s) {
    std::string out;
    // Reserves a little extra because entities lengthen the text; the string still grows beyond
    // that if needed.
    out.reserve(s.size() + 16);
    append_escaped(out, s);
    return out;
}

Html text(std::string_view s) { return HtmlWriter::wrap(escape(s)); }

Html HtmlWriter::element(TagName tag, const Attrs& attrs, std::initializer_list<const Html*> children) {
    std::string out;
    // Five covers "<", ">", "</" and ">"; four per attribute covers the space, "=" and two quotes.
    // Escaping can still push past the estimate.
    std::size_t estimate = tag.value.size() * 2 + 5;
    for (const Html* c : children) estimate += c->str().size();
    for (const auto& a : attrs) estimate += a.name.value.size() + a.value.size() + 4;
    out.reserve(estimate);
    out.push_back('<');
    out += tag.value;
    for (const auto& a : attrs) {
        // A boolean attribute is written bare, as " disabled", or left out when false; it never
        // reaches the URL check.
        if (a.boolean) {
            if (!a.present) continue;
            out.push_back(' ');
            out += a.name.value;
            continue;
        }
        // A failing value drops only this attribute, the element is still written, and the log
        // names the attribute, not the value.
        if (is_url_attribute(a.name.value) && !a.checked_url) {
            if (!Url::checked(a.value)) {
                log::warn("Dropped unsafe address in {} attribute", a.name.value);
                continue;
            }
        }
        out.push_back(' ');
        out += a.name.value;
        out += "=\"";
        append_escaped(out, a.value);
        out.push_back('"');
    }
    out.push_back('>');
    if (std::find(void_elements.begin(), void_elements.end(), tag.value) != void_elements.end())
        return wrap(std::move(out));
    for (const Html* c : children) out += c->str();
    out += "</";
    out += tag.value;
    out.push_back('>');
    return wrap(std::move(out));
}

// Sizes the result first so the concatenation allocates once.
Html join(const std::vector<Html>& parts) {
    std::string out;
    std::size_t n = 0;
    for (const auto& p : parts) n += p.str().size();
    out.reserve(n);
    for (const auto& p : parts) out += p.str();
    return HtmlWriter::wrap(std::move(out));
}

// False entries leave no extra spaces: {{"badge", true}, {"x", false}, {"y", true}} gives "badge
// y"; all false gives an empty string.
std::string cls(std::initializer_list<std::pair<std::string_view, bool>> parts) {
    std::string out;
    for (const auto& [name, on] : parts) {
        if (!on) continue;
        if (!out.empty()) out.push_back(' ');
        out += name;
    }
    return out;
}

}  // namespace zv::app
