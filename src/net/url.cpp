/*
 * Parses absolute URL text into a Url in fixed steps: it rejects spaces and control characters,
 * reads the scheme, drops the fragment, splits the authority from the target, then reads a
 * bracketed IPv6 or plain host and an optional port. A four-entry scheme table supplies the
 * default port and TLS flag used both here and by Url's methods. Error messages give the reason
 * and never the text.
 */
#include "net/url.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace zv::net {

namespace {

struct SchemeInfo {
    std::string_view name;
    std::uint16_t default_port;
    bool tls;
};

// Matched exactly, so names must be lower-cased before lookup.
constexpr std::array<SchemeInfo, 4> schemes{{
    {"http", 80, false},
    {"https", 443, true},
    {"ws", 80, false},
    {"wss", 443, true},
}};

const SchemeInfo* find_scheme(std::string_view name) {
    for (const auto& s : schemes)
        if (s.name == name) return &s;
    return nullptr;
}

std::string lower(std::string_view text) { return base::lower_ascii(text); }

// c <= 0x20 covers space and the C0 controls, 0x7f is DEL; bytes of 0x80 and above pass.
bool has_control_or_space(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

bool Url::tls() const {
    const auto* s = find_scheme(scheme);
    return s && s->tls;
}

std::string Url::authority() const {
    // After parsing, only an IPv6 host contains ':'; host "::1" on http gives "[::1]" at port 80
    // and "[::1]:8080" at port 8080.
    const bool v6 = host.find(':') != std::string::npos;
    std::string out = v6 ? "[" + host + "]" : host;
    const auto* s = find_scheme(scheme);
    if (!s || s->default_port != port) out += ":" + std::to_string(port);
    return out;
}

std::string Url::host_port() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<Url> parse_url(std::string_view text) {
    // The URL itself stays out of the message: its query may carry an API key.
    const auto refuse = [](std::string_view why) { return fail("Invalid URL: " + std::string(why)); };
    if (has_control_or_space(text)) return refuse("contains spaces or control characters");

    // 1. The scheme, up to "://".
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) return refuse("not an absolute URL");
    Url url;
    url.scheme = lower(text.substr(0, sep));
    const auto* scheme = find_scheme(url.scheme);
    if (!scheme) return refuse("unsupported scheme");
    std::string_view rest = text.substr(sep + 3);

    // 2. Drop the fragment; it never goes on the wire.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    // 3. The authority runs to the first "/" or "?"; what follows is the target.
    const auto auth_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, auth_end);
    url.target = auth_end == std::string_view::npos ? "/" : std::string(rest.substr(auth_end));
    if (url.target.front() == '?') url.target.insert(0, "/");
    // Only the authority is checked, so '@' in the path or query is allowed.
    if (authority.find('@') != std::string_view::npos) return refuse("credentials in URLs are not supported");

    // 4. The host, with IPv6 literals in brackets, then an optional port.
    std::string_view port_text;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse("unterminated IPv6 address");
        // "[::1]:8443" gives host "::1" and port text "8443".
        url.host = lower(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse("unexpected text after the IPv6 address");
            port_text = after.substr(1);
            if (port_text.empty()) return refuse("empty port");
        }
    } else {
        // The first colon splits; "h:80:1" leaves "80:1", which the port check refuses.
        const auto colon = authority.find(':');
        url.host = lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) return refuse("empty port");
        }
    }
    if (url.host.empty()) return refuse("missing host");

    url.port = scheme->default_port;
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The whole text must be digits and between 1 and 65535: "08080" gives 8080, while "+80",
        // "0" and "99999" are refused.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535)
            return refuse("bad port");
        url.port = static_cast<std::uint16_t>(value);
    }
    return url;
}

}  // namespace zv::net
