// Plain HTTP values shared by the server and its handlers: the parsed request, the answer,
// and the small URL helpers (percent-decoding, query and form parsing).
//
//   net::HttpResponse r = net::HttpResponse::text(404, "Not found");
//   auto symbol = request.query_param("symbol");      // decoded, std::optional<std::string>
//   auto form = net::parse_form(request.body);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::net {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  ///< "GET", "POST", ...
    std::string target;  ///< as sent: path and query
    std::string path;    ///< percent-decoded path, without the query
    std::string query;   ///< raw query string, without "?"
    Fields headers;      ///< names lower-cased
    std::string body;
    std::string remote;  ///< peer address

    /// First header of that (case-insensitive) name, or empty.
    [[nodiscard]] std::string_view header(std::string_view name) const;
    /// Value of the cookie `name`, if sent.
    [[nodiscard]] std::optional<std::string> cookie(std::string_view name) const;
    /// First decoded value of query parameter `name`, if present.
    [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    Fields headers;
    std::string body;

    static HttpResponse text(int status, std::string body);
    static HttpResponse html(int status, std::string body);
    static HttpResponse json(int status, std::string body);
    static HttpResponse empty(int status);
};

/// Decodes %XX escapes (and "+" as space when `plus_is_space`). Malformed escapes are kept
/// as they are.
[[nodiscard]] std::string url_decode(std::string_view text, bool plus_is_space = false);
/// Encodes everything but unreserved characters (A-Z a-z 0-9 - _ . ~) as %XX.
[[nodiscard]] std::string url_encode(std::string_view text);
/// Parses "a=1&b=x%20y" (query strings and application/x-www-form-urlencoded bodies).
[[nodiscard]] Fields parse_form(std::string_view text);
/// First value of `name` in parsed fields.
[[nodiscard]] std::optional<std::string> field(const Fields& fields, std::string_view name);
/// The reason phrase of an HTTP status ("Not Found").
[[nodiscard]] std::string_view status_reason(int status);

}  // namespace zv::net
