// The account service's tables: users, sessions with their rotating refresh tokens,
// one-time e-mail tokens, PKCE authorization codes, OAuth sign-in states and the record of
// failed password sign-ins. Secrets are stored only as SHA-256 hashes; callers get the
// plain value once, when it is made. All calls on the backend's loop thread.
//
//   AuthStore store(ctx.db);
//   auto user = store.find_user_by_email("ann@example.com");      // Result<std::optional<UserRow>>
//   auto token = store.issue_refresh_token(session_id, now_text);  // Result<std::string>, plain
#pragma once

#include "backend/db.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::backend {

struct UserRow {
    std::string id;
    std::string email;
    std::optional<std::string> password_hash;  ///< Argon2id string; none for link-only and Google accounts
    std::optional<std::string> email_confirmed_at;
    std::optional<std::string> last_sign_in_at;
    std::string app_meta_data = R"({"provider":"email","providers":["email"]})";  ///< JSON text
    std::string user_meta_data = "{}";                                            ///< JSON text
    std::string created_at;
    std::string updated_at;
};

/// What a one-time e-mail token was made for, and what it carries.
struct OneTimeToken {
    std::string user_id;
    std::string type;  ///< "signup", "magiclink" or "recovery"
    std::string redirect_to;
    std::string code_challenge;
    std::string code_challenge_method;
    std::int64_t created_at_s = 0;
};

/// A PKCE authorization code waiting for its verifier.
struct PkceCode {
    std::string user_id;
    std::string auth_method;  ///< how the user proved themselves: "magiclink", "recovery", "google", ...
    std::string code_challenge;
    std::string code_challenge_method;
    std::int64_t created_at_s = 0;
};

/// A Google sign-in between our redirect to the provider and its callback.
struct OAuthState {
    std::string provider_verifier;  ///< our PKCE verifier towards the provider (secret)
    std::string provider_redirect_uri;
    std::string redirect_to;
    std::string code_challenge;  ///< the client's own PKCE challenge, when it asked for a code
    std::string code_challenge_method;
    std::int64_t created_at_s = 0;
};

/// The outcome of presenting a refresh token.
struct RefreshUse {
    enum class Outcome { rotated, not_found, already_used };
    Outcome outcome = Outcome::not_found;
    std::string session_id;
    std::string user_id;
    std::string new_token;  ///< plain; set when rotated
};

class AuthStore {
public:
    explicit AuthStore(Db& db) : db_(db) {}

    // --- Users ---
    [[nodiscard]] Result<std::optional<UserRow>> find_user(std::string_view id);
    [[nodiscard]] Result<std::optional<UserRow>> find_user_by_email(std::string_view email);
    /// Inserts a new user; false when the address is already taken.
    [[nodiscard]] Result<bool> insert_user(const UserRow& user);
    [[nodiscard]] Result<void> set_password(std::string_view user_id, std::string_view hash, std::string_view now);
    [[nodiscard]] Result<void> confirm_email(std::string_view user_id, std::string_view now);
    [[nodiscard]] Result<void> set_last_sign_in(std::string_view user_id, std::string_view now);
    [[nodiscard]] Result<void> set_meta_data(std::string_view user_id, std::string_view app_meta,
                                             std::string_view user_meta, std::string_view now);

    // --- Sessions and refresh tokens ---
    [[nodiscard]] Result<void> create_session(std::string_view session_id, std::string_view user_id,
                                              std::string_view now);
    [[nodiscard]] Result<bool> session_exists(std::string_view session_id);
    /// Makes a fresh refresh token for the session and returns it (only its hash is kept).
    [[nodiscard]] Result<std::string> issue_refresh_token(std::string_view session_id, std::string_view now);
    /// Step 1: an unknown token is refused. Step 2: a token used before ends its whole
    /// session (someone holds a copy). Step 3: otherwise the token is marked used and a new
    /// one of the same session is returned.
    [[nodiscard]] Result<RefreshUse> use_refresh_token(std::string_view token, std::string_view now);
    /// Ends one session (its refresh tokens go with it).
    [[nodiscard]] Result<void> delete_session(std::string_view session_id);
    /// Ends every session of a user, or every one but `keep`.
    [[nodiscard]] Result<void> delete_user_sessions(std::string_view user_id, std::string_view keep = {});

    // --- One-time e-mail tokens ---
    /// Makes a token for `type`, replacing the user's earlier one of that type; returns it plain.
    [[nodiscard]] Result<std::string> issue_one_time_token(const OneTimeToken& token);
    /// When the user's unused link of `type` was issued (seconds), if there is one.
    [[nodiscard]] Result<std::optional<std::int64_t>> last_one_time_token_s(std::string_view user_id,
                                                                            std::string_view type);
    /// Takes the token (it can never be used again) when it exists, is one of `types`
    /// (comma-separated) and was made after `not_before_s`.
    [[nodiscard]] Result<std::optional<OneTimeToken>> take_one_time_token(std::string_view token,
                                                                          std::string_view types,
                                                                          std::int64_t not_before_s);

    // --- PKCE codes and OAuth states ---
    [[nodiscard]] Result<std::string> issue_pkce_code(const PkceCode& code);
    [[nodiscard]] Result<std::optional<PkceCode>> take_pkce_code(std::string_view code);
    [[nodiscard]] Result<std::string> issue_oauth_state(const OAuthState& state);
    [[nodiscard]] Result<std::optional<OAuthState>> take_oauth_state(std::string_view state);
    /// Forgets codes and states made before `before_s`.
    [[nodiscard]] Result<void> prune_flows(std::int64_t before_s);

    // --- Failed password sign-ins, per lower-cased address ---
    struct Failures {
        int count = 0;
        std::int64_t oldest_s = 0;
    };
    [[nodiscard]] Result<Failures> recent_failures(std::string_view email, std::int64_t since_s);
    /// Records one failure and forgets every failure older than `forget_before_s`.
    [[nodiscard]] Result<void> record_failure(std::string_view email, std::int64_t now_s, std::int64_t forget_before_s);
    [[nodiscard]] Result<void> clear_failures(std::string_view email);

private:
    Db& db_;
};

}  // namespace zv::backend
