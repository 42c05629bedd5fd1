// Signed tokens of the backend: HS256 JSON Web Tokens for access tokens and the public key,
// and the key file that holds the signing secret (owner-only, created on first start).
//
//   auto keys = load_or_create_keys(data_dir / "backend-keys.json", now);
//   std::string token =
//       jwt_sign({{"sub", user_id}, {"role", "authenticated"}, {"exp", now + 3600}}, keys->signing_key);
//   auto claims = jwt_verify(token, keys->signing_key, now);      // Result<boost::json::object>
#pragma once

#include "base/result.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::backend {

[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] Result<std::string> base64url_decode(std::string_view text);

/// A compact HS256 token over `claims`.
[[nodiscard]] std::string jwt_sign(const boost::json::object& claims, std::string_view key);
/// The claims of a token signed with `key` whose "exp" (when present) is after `now_seconds`.
/// Errors: "invalid JWT" (malformed, wrong algorithm, bad signature) or "JWT expired".
[[nodiscard]] Result<boost::json::object> jwt_verify(std::string_view token, std::string_view key,
                                                     std::int64_t now_seconds);

struct Keys {
    std::string signing_key;  ///< 32 random bytes; never leaves the backend, never logged
    std::string anon_key;     ///< public: role "anon"; clients send it as apikey
    std::string service_key;  ///< secret: role "service_role"; for trusted server-side callers
};

/// Reads the key file, or creates it (mode 0600) with a fresh signing key and tokens.
[[nodiscard]] Result<Keys> load_or_create_keys(const std::filesystem::path& file, std::int64_t now_seconds);

/// SHA-256 of `text` as lower-case hex: how refresh tokens and one-time tokens are stored.
[[nodiscard]] std::string sha256_hex(std::string_view text);
/// Compares secrets in constant time.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b);

}  // namespace zv::backend
