/*
 * Answers the token endpoint: token() reads the JSON body, then picks a grant by the grant_type
 * query parameter. Password sign-in goes to passwords_; refresh-token rotation and PKCE code
 * exchange are handled here. Both local grants answer with a session body marked no_store. Store
 * failures become unexpected() answers, and store misses become auth_error answers.
 */
#include "backend/auth/detail/endpoints.hpp"
#include "backend/auth/rules.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::backend::auth {

Answer Tokens::token(const net::HttpRequest& r, net::Exchange& ex) {
    const std::string grant = r.query_param("grant_type").value_or("");
    auto body = read_body(r);
    // The body is read before the grant is looked at, so a malformed body is reported even when
    // grant_type is missing or unknown.
    if (!body) return body_error(body.error());
    if (grant == "password") return passwords_.password_grant(*body, ex);
    if (grant == "refresh_token") return refresh_grant(*body);
    if (grant == "pkce") return pkce_grant(*body);
    if (grant.empty())
        return auth_error(400, "validation_failed", "grant_type is required (password, refresh_token or pkce)");
    return auth_error(400, "unsupported_grant_type", "Unsupported grant type: " + grant);
}

net::HttpResponse Tokens::refresh_grant(const json::object& body) {
    auto token = text_field(body, "refresh_token");
    if (!token) return body_error(token.error());
    if (token->empty()) return validation("refresh_token is required");
    // Only the rotated outcome is read for a new token; the other two outcomes end the request
    // with a 400.
    auto use = a_.store().use_refresh_token(*token, a_.now_text());
    if (!use) return unexpected(use.error());
    const auto not_found = [] {
        return auth_error(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    };
    switch (use->outcome) {
        case RefreshUse::Outcome::not_found:
            return not_found();
        case RefreshUse::Outcome::already_used:
            log::warn("[Auth] A used refresh token was presented again; session {} of user {} ended", use->session_id,
                      use->user_id);
            return auth_error(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
        case RefreshUse::Outcome::rotated:
            break;
    }
    auto user = a_.store().find_user(use->user_id);
    if (!user) return unexpected(user.error());
    // A token whose user no longer exists gets the same answer as an unknown token.
    if (!*user) return not_found();
    return no_store(json_response(200, a_.session_json(**user, use->session_id, use->new_token)));
}

net::HttpResponse Tokens::pkce_grant(const json::object& body) {
    auto code = text_field(body, "auth_code");
    if (!code) return body_error(code.error());
    auto verifier = text_field(body, "code_verifier");
    if (!verifier) return body_error(verifier.error());
    if (code->empty() || verifier->empty())
        return validation("invalid request: both auth code and code verifier should be non-empty");
    // The code goes with its first use, whether or not the verifier matches.
    auto flow = a_.store().take_pkce_code(*code);
    if (!flow) return unexpected(flow.error());
    if (!*flow) return auth_error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // A code is good through created_at_s + pkce_code_seconds inclusive and is refused one second
    // later. It has already been taken from the store in either case, so a refused code cannot be
    // tried again.
    if ((*flow)->created_at_s + pkce_code_seconds < a_.ctx().now_seconds())
        return auth_error(403, "flow_state_expired", "invalid flow state, flow state has expired");
    if (!pkce_matches(*verifier, (*flow)->code_challenge, (*flow)->code_challenge_method))
        return auth_error(403, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    auto user = a_.store().find_user((*flow)->user_id);
    if (!user) return unexpected(user.error());
    if (!*user) return auth_error(404, "user_not_found", "User not found");
    // The stored user row is moved into the new session, since nothing below reads it again.
    auto session = a_.start_session(std::move(**user));
    if (!session) return unexpected(session.error());
    return no_store(json_response(200, *session));
}

}  // namespace zv::backend::auth
