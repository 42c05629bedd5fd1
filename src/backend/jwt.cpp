/*
 * Signs and verifies HS256 JSON Web Tokens with libsodium, together with the base64url, SHA-256
 * hex and constant-time comparison helpers they use. jwt_sign and jwt_verify share hmac_sha256
 * over the text "header.body", so a token verifies only under the key it was signed with.
 * load_or_create_keys reads the key file. On first start it instead makes a 32-byte secret and two
 * ten-year role tokens signed with it. Each helper that calls libsodium runs ensure_sodium first.
 */
#include "backend/jwt.hpp"

#include "base/json_fields.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>
#include <sodium.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace zv::backend {

namespace json = boost::json;

namespace {
struct SodiumInit {
    SodiumInit() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    }
};
// The function-local static runs sodium_init once, even when first calls happen concurrently; if
// its constructor throws, the next call tries again.
void ensure_sodium() { static SodiumInit once; }

std::string hmac_sha256(std::string_view data, std::string_view key) {
    ensure_sodium();
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_auth_hmacsha256_final(&st, mac);
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}
}  // namespace

std::string base64url_encode(std::string_view bytes) {
    ensure_sodium();
    // The encoded length includes a terminating NUL, which the resize below trims: 3 bytes give 4
    // characters in an allocation of 5.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

Result<std::string> base64url_decode(std::string_view text) {
    ensure_sodium();
    // Decoded bytes never outnumber input characters, so the input size is enough room; len then
    // gives the real size.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // With no ignored characters and no end pointer, the whole input must be valid URL-safe
    // base64, or the decode fails.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return fail("invalid base64");
    out.resize(len);
    return out;
}

std::string jwt_sign(const json::object& claims, std::string_view key) {
    const std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    const std::string body = base64url_encode(json::serialize(claims));
    const std::string signing_input = head + "." + body;
    return signing_input + "." + base64url_encode(hmac_sha256(signing_input, key));
}

Result<json::object> jwt_verify(std::string_view token, std::string_view key, std::int64_t now_seconds) {
    const auto invalid = [] { return fail("invalid JWT", 401, "bad_jwt"); };
    const auto d1 = token.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
    // A token must have exactly two dots: "a.b.c" passes, while "a.b" and "a.b.c.d" are refused.
    // When the first dot is missing, d2 is npos as well.
    if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return invalid();
    // Step 1: the header must name exactly our algorithm; "none" and others are refused.
    auto head = base64url_decode(token.substr(0, d1));
    if (!head) return invalid();
    boost::system::error_code ec;
    auto hv = json::parse(*head, ec);
    if (ec || !hv.is_object()) return invalid();
    if (base::json_text(hv, "alg") != "HS256") return invalid();
    // Step 2: the signature over "header.body", compared in constant time.
    auto sig = base64url_decode(token.substr(d2 + 1));
    // The signature is checked over the header and body exactly as received, and before the claims
    // are decoded.
    if (!sig || !same_secret(*sig, hmac_sha256(token.substr(0, d2), key))) return invalid();
    // Step 3: the claims, and their expiry.
    auto body = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
    if (!body) return invalid();
    auto bv = json::parse(*body, ec);
    if (ec || !bv.is_object()) return invalid();
    // A token with no exp claim does not expire here, and one whose exp equals the current second
    // already counts as expired.
    if (const auto* exp = bv.as_object().if_contains("exp")) {
        if (!exp->is_number()) return invalid();
        if (exp->to_number<double>() <= static_cast<double>(now_seconds)) return fail("JWT expired", 401, "bad_jwt");
    }
    return std::move(bv.as_object());
}

Result<Keys> load_or_create_keys(const std::filesystem::path& file, std::int64_t now_seconds) {
    std::ifstream in(file);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        boost::system::error_code ec;
        auto v = json::parse(ss.str(), ec);
        const bool object = !ec && v.is_object();
        auto get = [&](std::string_view k) { return base::json_text(v, k).value_or(""); };
        auto signing = base64url_decode(get("signing_key"));
        // An existing file must parse and hold a signing key that decodes to at least 32 bytes,
        // plus non-empty anon and service tokens. Otherwise start-up gets this error rather than
        // new keys.
        if (!object || !signing || signing->size() < 32 || get("anon_key").empty() || get("service_key").empty())
            return fail("The backend key file " + file.string() +
                        " is damaged; move it away to make new keys (every session then ends)");
        ::chmod(file.c_str(), 0600);
        return Keys{*signing, get("anon_key"), get("service_key")};
    }
    // First start: a fresh secret and the two long-lived role tokens signed with it.
    ensure_sodium();
    Keys keys;
    keys.signing_key.resize(32);
    randombytes_buf(keys.signing_key.data(), keys.signing_key.size());
    // Uses 365-day years, which makes 315,360,000 seconds with leap days ignored.
    constexpr std::int64_t ten_years = 10LL * 365 * 24 * 3600;
    keys.anon_key =
        jwt_sign({{"iss", "zorvane"}, {"role", "anon"}, {"iat", now_seconds}, {"exp", now_seconds + ten_years}},
                 keys.signing_key);
    keys.service_key =
        jwt_sign({{"iss", "zorvane"}, {"role", "service_role"}, {"iat", now_seconds}, {"exp", now_seconds + ten_years}},
                 keys.signing_key);
    json::object o{{"signing_key", base64url_encode(keys.signing_key)},
                   {"anon_key", keys.anon_key},
                   {"service_key", keys.service_key}};
    std::error_code fec;
    // A failure here is not reported directly; it shows up when the temporary file cannot be
    // written.
    std::filesystem::create_directories(file.parent_path(), fec);
    const auto tmp = file.string() + ".tmp";
    {
        // With umask 077 the file is created without group or other permissions from the start,
        // and the old mask is restored right after opening.
        const mode_t old = ::umask(077);
        std::ofstream out(tmp, std::ios::trunc);
        ::umask(old);
        out << json::serialize(o);
        if (!out) return fail("Cannot write the backend key file " + file.string());
    }
    ::chmod(tmp.c_str(), 0600);
    // The keys go to a .tmp file that is then renamed into place, so a reader never finds a
    // half-written key file.
    std::filesystem::rename(tmp, file, fec);
    if (fec) return fail("Cannot write the backend key file " + file.string() + ": " + fec.message());
    return keys;
}

std::string sha256_hex(std::string_view text) {
    ensure_sodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // The buffer holds 64 hex digits plus the NUL that sodium_bin2hex writes.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
    ensure_sodium();
    // Lengths are compared first, and only equal-length inputs reach sodium_memcmp, whose time
    // does not depend on where they differ.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zv::backend
