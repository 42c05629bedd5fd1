/*
 * Implements the request accessors, the response builders and the URL helpers. Lookups scan
 * linearly and return the first match. query_param reuses parse_form and field, so query values
 * are decoded like form bodies, with '+' as space.
 */
#include "net/http.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace zv::net {

namespace {
using base::iequals;
// Returns -1 for a non-hex character, which tells url_decode to keep the escape as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
using base::trim;
}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
    // Names are compared case-insensitively, and the first header of that name wins.
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return {};
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
    // Only the first Cookie header is read; pairs are split on ';' and trimmed, so "a=1; b = 2"
    // gives "2" for cookie("b"). Names match case-sensitively, and values are not decoded.
    std::string_view all = header("cookie");
    while (!all.empty()) {
        const auto semi = all.find(';');
        std::string_view pair = trim(all.substr(0, semi));
        // When no ';' remains, the rest becomes empty and the loop ends after this pair.
        all = semi == std::string_view::npos ? std::string_view{} : all.substr(semi + 1);
        const auto eq = pair.find('=');
        // A piece without '=' is skipped.
        if (eq == std::string_view::npos) continue;
        if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
    return field(parse_form(query), name);
}

HttpResponse HttpResponse::text(int status, std::string body) {
    return {.status = status, .content_type = "text/plain; charset=utf-8", .body = std::move(body)};
}
HttpResponse HttpResponse::html(int status, std::string body) {
    return {.status = status, .content_type = "text/html; charset=utf-8", .body = std::move(body)};
}
HttpResponse HttpResponse::json(int status, std::string body) {
    return {.status = status, .content_type = "application/json", .body = std::move(body)};
}
// The empty content type replaces the text/plain default.
HttpResponse HttpResponse::empty(int status) { return {.status = status, .content_type = {}, .body = {}}; }

std::string url_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two characters after '%'; a trailing "%" or "%4" is copied unchanged.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2*16+15 = 47, '/'. Any byte can result, NUL included.
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        // A decoded "%2B" never reaches this line, so it stays '+' even when plus_is_space is set.
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Every byte may need three characters.
    out.reserve(text.size() * 3);
    // Iterating as unsigned char keeps bytes above 0x7F non-negative for isalnum and the shifts
    // below.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble comes first: a space (0x20) becomes "%20", and byte 0xE9 becomes
            // "%E9".
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

Fields parse_form(std::string_view text) {
    Fields out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        // Splitting happens before decoding, so an encoded "%26" or "%3D" inside a value splits
        // nothing.
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2" or after a trailing '&', are dropped.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(url_decode(pair, true), std::string{});
        else
            out.emplace_back(url_decode(pair.substr(0, eq), true), url_decode(pair.substr(eq + 1), true));
    }
    return out;
}

std::optional<std::string> field(const Fields& fields, std::string_view name) {
    // Exact, case-sensitive match; later duplicates of a name are never returned.
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return std::nullopt;
}

std::string_view status_reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Codes not listed here, such as 418, give "Unknown".
        default:
            return "Unknown";
    }
}

}  // namespace zv::net
