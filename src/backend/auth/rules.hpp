// The account service's pure rules: which addresses and passwords are acceptable, where a
// sign-in may redirect to, PKCE code challenges, and the address fragment that carries a
// session back to the page. No I/O, no clock; the service and its tests call them directly.
//
//   auto target = allowed_redirect(query_redirect, options.site_urls);   // nullopt: not allowed
//   std::string to = target.value_or(fallback_redirect(options.site_urls));
//   if (!valid_email(normalize_email(input))) return invalid();
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::backend {

/// Shortest password accepted at sign-up and password change, in characters.
inline constexpr std::size_t min_password_chars = 6;

/// Trims surrounding white space and lower-cases ASCII letters.
[[nodiscard]] std::string normalize_email(std::string_view email);
/// A sane address: "local@domain.tld", at most 254 characters, no spaces or control
/// characters, a dot-separated domain of letters, digits and inner hyphens.
[[nodiscard]] bool valid_email(std::string_view email);
/// Number of characters (UTF-8 code points) in `password`.
[[nodiscard]] std::size_t password_chars(std::string_view password);

/// `candidate` when a sign-in may send the browser there: one of `site_urls` followed by "/"
/// or "/reset-password" (optionally a query), or "zorvane://login-callback" (optionally a
/// query). Anything else, including other origins, fragments, user info and control
/// characters, gives nullopt.
[[nodiscard]] std::optional<std::string> allowed_redirect(std::string_view candidate,
                                                          std::span<const std::string> site_urls);
/// Where a sign-in goes when no allowed redirect was given: the first site's "/", or empty
/// when no site is configured.
[[nodiscard]] std::string fallback_redirect(std::span<const std::string> site_urls);

/// base64url(SHA-256(verifier)) without padding, as RFC 7636 "S256" defines it.
[[nodiscard]] std::string pkce_s256(std::string_view verifier);
/// True when `verifier` answers `challenge` under `method` ("s256"/"S256" or "plain").
[[nodiscard]] bool pkce_matches(std::string_view verifier, std::string_view challenge, std::string_view method);
/// A challenge method we accept, normalised to "s256" or "plain"; nullopt otherwise.
[[nodiscard]] std::optional<std::string> pkce_method(std::string_view method);

/// `url` with `name=value` added to its query (value percent-encoded).
[[nodiscard]] std::string with_query_param(std::string_view url, std::string_view name, std::string_view value);

}  // namespace zv::backend
