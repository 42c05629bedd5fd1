/*
 * Implements the helpers every backend service shares: answers in the platform's JSON error
 * shapes, the function registry's lookup, deciding a request's caller, loopback and origin checks,
 * body parsing, UUIDs and timestamps. identify is the gate for each request: it checks the apikey,
 * then verifies a signed token and maps its role claim onto a Caller. The registry's map is the
 * only state kept between calls.
 */
#include "backend/service.hpp"

#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <algorithm>

#include <fmt/format.h>

namespace zv::backend {

namespace json = boost::json;

FunctionResponse FunctionResponse::json(int status, const json::value& v) {
    return {.status = status, .content_type = "application/json", .body = json::serialize(v)};
}

FunctionResponse FunctionResponse::error(int status, std::string_view message) {
    return json(status, json::object{{"error", message}});
}

// A second add under the same name replaces the earlier handler.
void FunctionRegistry::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

// The map's std::less<> comparator lets a string_view be looked up without building a std::string.
const FunctionRegistry::Handler* FunctionRegistry::find(std::string_view name) const {
    auto it = handlers_.find(name);
    return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> FunctionRegistry::names() const {
    std::vector<std::string> out;
    // Names come out in the map's sorted order.
    for (const auto& [k, v] : handlers_) out.push_back(k);
    return out;
}

Result<Caller> identify(const net::HttpRequest& r, const Keys& keys, std::int64_t now) {
    std::string apikey(r.header("apikey"));
    // The header wins; the query parameter is read only when the header is absent or empty.
    if (apikey.empty()) apikey = r.query_param("apikey").value_or("");
    if (apikey.empty()) return fail("No API key found in request", 401, "no_api_key");
    if (!same_secret(apikey, keys.anon_key) && !same_secret(apikey, keys.service_key))
        return fail("Invalid API key", 401, "invalid_api_key");

    // Without a bearer header, the apikey itself is verified as the token, so its own role claim
    // decides the caller.
    std::string token = apikey;
    const std::string_view authorization = r.header("authorization");
    // Only these two spellings of the scheme are taken; the 7 characters skipped are "Bearer ".
    if (authorization.starts_with("Bearer ") || authorization.starts_with("bearer "))
        token = std::string(authorization.substr(7));

    auto verified = jwt_verify(token, keys.signing_key, now);
    if (!verified) return verified.error();
    const boost::json::value claims(std::move(*verified));
    Caller c;
    auto text = [&](std::string_view k) { return base::json_text(claims, k).value_or(""); };
    const std::string role = text("role");
    // An "authenticated" token without a sub, or any role other than the three, is refused; "anon"
    // keeps the default anonymous Caller.
    if (role == "service_role") {
        c.role = Caller::Role::service;
    } else if (role == "authenticated" && !text("sub").empty()) {
        c.role = Caller::Role::authenticated;
        c.user_id = text("sub");
        c.email = text("email");
        c.session_id = text("session_id");
    } else if (role != "anon") {
        return fail("invalid JWT", 401, "bad_jwt");
    }
    return c;
}

net::HttpResponse json_response(int status, const json::value& body) {
    return net::HttpResponse::json(status, json::serialize(body));
}

net::HttpResponse rest_error(int status, std::string_view code, std::string_view message, std::string_view details,
                             std::string_view hint) {
    json::object o{{"code", code}, {"message", message}};
    // Empty details or hint are sent as JSON null, not as "".
    o["details"] = details.empty() ? json::value(nullptr) : json::value(details);
    o["hint"] = hint.empty() ? json::value(nullptr) : json::value(hint);
    return json_response(status, o);
}

net::HttpResponse auth_error(int status, std::string_view error_code, std::string_view message) {
    return json_response(status, json::object{{"code", status}, {"error_code", error_code}, {"msg", message}});
}

bool is_loopback_bind(std::string_view bind) {
    return bind == "localhost" || bind == "::1" || bind.starts_with("127.");
}

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    // Splits name from port, e.g. "[::1]:8080" into "[::1]" and ":8080", or "localhost:3000" into
    // "localhost" and ":3000"; a bracket that is never closed is refused.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        host.remove_prefix(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        host.remove_prefix(colon == std::string_view::npos ? host.size() : colon);
    }
    // What is left is nothing or ":<port>".
    if (!host.empty() &&
        (host.size() < 2 || host.size() > 6 || host.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool websocket_origin_allowed(std::string_view origin, const BackendOptions& options) {
    // Requests without an Origin header pass.
    if (origin.empty()) return true;
    const auto same = [origin](std::string_view site) {
        while (site.ends_with('/')) site.remove_suffix(1);
        return !site.empty() && origin == site;
    };
    return std::any_of(options.site_urls.begin(), options.site_urls.end(), same) || same(options.public_url);
}

net::HttpResponse gateway_error(int status, std::string_view message) {
    return json_response(status, json::object{{"message", message}});
}

Result<json::value> parse_json_body(std::string_view body) {
    // A whitespace-only body counts as empty and yields null, not an error.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::value(nullptr);
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec) return fail("Invalid JSON in request body: " + ec.message(), 400, "PGRST102");
    return v;
}

std::string new_uuid(base::Random& random) {
    std::uint64_t hi = random.next_u64(), lo = random.next_u64();
    // Forces the version nibble (bits 12–15 of hi) to 4; the next line sets lo's top two bits to
    // binary 10.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
    // Prints hi as 32, 16 and 16 bits and lo as 16 and 48 bits, giving the 8-4-4-4-12 hex groups.
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                       lo & 0xFFFFFFFFFFFFULL);
}

std::string timestamp(const base::Clock& clock) { return base::to_iso8601(clock.now()); }

}  // namespace zv::backend
