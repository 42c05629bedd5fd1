/*
 * Implements the account service's stateless checks: e-mail normalisation and shape, password
 * length in code points, which redirect targets a sign-in may use, and PKCE challenge computation
 * and matching. Each function works only from its arguments and the constants below, so results
 * depend on nothing else.
 */
#include "backend/auth/rules.hpp"

#include "backend/jwt.hpp"
#include "base/text.hpp"
#include "net/http.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace zv::backend {

namespace {

// Limits on the whole address, on its local part, and on each dot-separated domain label.
constexpr std::size_t max_email_length = 254;
constexpr std::size_t max_local_length = 64;
constexpr std::size_t max_label_length = 63;
constexpr std::string_view app_callback = "zorvane://login-callback";
// Paths accepted right after a site origin; each must be followed by nothing or by a query.
constexpr std::array<std::string_view, 2> site_paths = {"/", "/reset-password"};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A local part may use letters, digits and these specials, but no quotes, spaces or '@'. Because
// '@' is not allowed here, an address with two '@' fails.
bool local_part_char(char c) {
    constexpr std::string_view specials = "!#$%&'*+/=?^_`{|}~-";
    return is_alnum(c) || specials.find(c) != std::string_view::npos;
}

// Splits `text` on dots and checks every piece against `allowed` and `max_atom`. For example,
// "a.b" passes, while ".a", "a." and "a..b" fail because one of their atoms is empty.
bool valid_dot_atoms(std::string_view text, bool (*allowed)(char), std::size_t max_atom) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    std::size_t atom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (atom == 0) return false;  // two dots in a row
            atom = 0;
            continue;
        }
        if (!allowed(c) || ++atom > max_atom) return false;
    }
    return true;
}

bool domain_label_char(char c) { return is_alnum(c) || c == '-'; }

// The part of a URL that may follow an allowed path: nothing, or "?" and a query.
bool query_only(std::string_view rest) { return rest.empty() || rest.front() == '?'; }

std::string trim_trailing_slash(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Strips only spaces and tabs at either end, not other white space, then lower-cases ASCII
// letters.
std::string normalize_email(std::string_view email) {
    while (!email.empty() && (email.front() == ' ' || email.front() == '\t')) email.remove_prefix(1);
    while (!email.empty() && (email.back() == ' ' || email.back() == '\t')) email.remove_suffix(1);
    return base::lower_ascii(email);
}

bool valid_email(std::string_view email) {
    if (email.empty() || email.size() > max_email_length) return false;
    // Splits at the last '@'. Any earlier '@' then lands in the local part and is rejected there.
    const auto at = email.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = email.substr(at + 1);
    if (local.size() > max_local_length || !valid_dot_atoms(local, local_part_char, max_local_length)) return false;
    if (domain.find('.') == std::string_view::npos || !valid_dot_atoms(domain, domain_label_char, max_label_length))
        return false;
    // Labels neither start nor end with a hyphen, and the last one is not all digits.
    std::size_t start = 0;
    std::string_view last;
    // Walks the labels one by one. valid_dot_atoms has already ruled out empty labels, so front()
    // and back() always have a character to read.
    while (start <= domain.size()) {
        const auto dot = domain.find('.', start);
        const std::string_view label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.front() == '-' || label.back() == '-') return false;
        last = label;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Counts code points by skipping bytes of the form 10xxxxxx. For example, "héllo" is 6 bytes ('é'
// is 0xC3 0xA9) but gives 5.
std::size_t password_chars(std::string_view password) {
    // Every byte that is not a UTF-8 continuation byte starts a character.
    return static_cast<std::size_t>(std::count_if(
        password.begin(), password.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> allowed_redirect(std::string_view candidate, std::span<const std::string> site_urls) {
    // Step 1: no white space, control characters, backslashes or fragments anywhere; browsers
    // repair such addresses in ways that can change their origin.
    for (char c : candidate) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte at or below 0x20 covers the space and every C0 control character; 0x7F is DEL.
        if (u <= 0x20 || u == 0x7F || c == '\\' || c == '#') return std::nullopt;
    }
    // Step 2: the desktop app's own callback, with or without a query.
    if (candidate.starts_with(app_callback) && query_only(candidate.substr(app_callback.size())))
        return std::string(candidate);
    // Step 3: one of our sites, exactly, followed by an allowed path and at most a query.
    for (const auto& site : site_urls) {
        const std::string origin = trim_trailing_slash(site);
        if (origin.empty() || !candidate.starts_with(origin)) continue;
        const std::string_view after_origin = candidate.substr(origin.size());
        for (std::string_view path : site_paths) {
            if (after_origin.starts_with(path) && query_only(after_origin.substr(path.size())))
                return std::string(candidate);
        }
    }
    return std::nullopt;
}

// Skips entries that are empty or only slashes and returns the first real origin plus "/".
std::string fallback_redirect(std::span<const std::string> site_urls) {
    for (const auto& site : site_urls) {
        const std::string origin = trim_trailing_slash(site);
        if (!origin.empty()) return origin + "/";
    }
    return {};
}

std::string pkce_s256(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Matching ignores case, so "S256" comes back as "s256". Any other method, including an empty one,
// gives nullopt.
std::optional<std::string> pkce_method(std::string_view method) {
    const std::string m = base::lower_ascii(method);
    if (m == "s256" || m == "plain") return m;
    return std::nullopt;
}

bool pkce_matches(std::string_view verifier, std::string_view challenge, std::string_view method) {
    const auto m = pkce_method(method);
    if (!m || verifier.empty() || challenge.empty()) return false;
    // Under "s256" the verifier is hashed and compared with the challenge. Under "plain" the two
    // strings are compared as they are.
    return *m == "s256" ? same_secret(pkce_s256(verifier), challenge) : same_secret(verifier, challenge);
}

std::string with_query_param(std::string_view url, std::string_view name, std::string_view value) {
    std::string out(url);
    out += url.find('?') == std::string_view::npos ? '?' : '&';
    out += name;
    out += '=';
    out += net::url_encode(value);
    return out;
}

}  // namespace zv::backend
