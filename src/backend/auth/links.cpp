/*
 * Serves the email-link endpoints: otp mails a sign-in link and may first create a passwordless
 * account, recover mails a password-reset link, verify_link handles a link opened in the browser
 * and answers with a redirect, and verify_token checks a posted token and answers with a session
 * as JSON. Both verify endpoints go through take_link. It takes a one-time token of a type allowed
 * for the requested verification, optionally matches the owner's address, and marks that address
 * confirmed. Storage, the clock, mail sending, redirect rules and sessions all come from the
 * shared Accounts object a_.
 */
#include "backend/auth/detail/endpoints.hpp"
#include "backend/auth/rules.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::backend::auth {

namespace {

// Appended to the return address whenever a link cannot be used: an unknown type, an empty or
// unmatched token, or an owner that no longer exists.
constexpr std::string_view link_failed_fragment =
    "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";

/// The stored token types a verification of `type` may use; empty when the type is unknown.
std::string_view token_types_for(std::string_view type) {
    if (type == "signup") return "signup";
    if (type == "magiclink") return "magiclink";
    if (type == "recovery") return "recovery";
    // The generic type accepts either mailed kind: "email" yields the list "signup,magiclink",
    // which is handed as it is to take_one_time_token.
    if (type == "email") return "signup,magiclink";
    return {};
}

}  // namespace

// Answers an empty JSON object once send_link accepts the link; an unknown address first gets an
// account with no password, unless creation is turned off.
net::HttpResponse EmailLinks::otp(const net::HttpRequest& r) {
    auto body = read_body(r);
    if (!body) return body_error(body.error());
    auto email_in = text_field(*body, "email");
    auto data = read_user_data(*body);
    auto challenge = read_challenge(*body, r);
    if (auto e = first_error(email_in, data, challenge)) return body_error(*e);
    bool create_user = true;
    const json::object* options = object_at(*body, "options");
    // The top-level flag is read first and options.should_create_user second, so a non-null later
    // value wins: create_user false with should_create_user true gives true. Absent or null
    // values, or a missing options object, leave the default of true; a non-boolean value is
    // refused.
    for (const auto& [o, key] : {std::pair<const json::object*, std::string_view>{&*body, "create_user"},
                                 std::pair<const json::object*, std::string_view>{options, "should_create_user"}}) {
        const json::value* v = o ? o->if_contains(key) : nullptr;
        if (!v || v->is_null()) continue;
        if (!v->is_bool()) return validation(std::string(key) + " must be true or false");
        create_user = v->as_bool();
    }
    // Validation runs on the normalized form, which is also the form that is looked up and stored.
    const std::string email = normalize_email(*email_in);
    if (email.empty()) return validation("An email address is required");
    if (!valid_email(email)) return validation("Unable to validate email address: invalid format");

    auto found = a_.store().find_user_by_email(email);
    if (!found) return unexpected(found.error());
    UserRow user;
    if (*found) {
        user = std::move(**found);
    } else {
        if (!create_user) return auth_error(422, "otp_disabled", "Signups not allowed for otp");
        // A link-only account: no password; the address is confirmed when the link is followed.
        const std::string now = a_.now_text();
        user = UserRow{.id = new_uuid(a_.ctx().random), .email = email, .created_at = now, .updated_at = now};
        if (*data) user.user_meta_data = json::serialize(**data);
        auto inserted = a_.store().insert_user(user);
        if (!inserted) return unexpected(inserted.error());
        // A false result means the address was already stored when the insert ran, although the
        // lookup above found none.
        if (!*inserted) return unexpected(fail("The address was registered at the same moment"));
        log::info("[Auth] New account {} (sign-in link)", user.id);
    }
    if (auto sent = a_.send_link(r, user, "magiclink", a_.requested_redirect(r, *body), *challenge); !sent) {
        // A send refused with 429 keeps its own code and message; any other failure is logged and
        // reported as a generic 500, and the account made above stays.
        if (sent.error().status == 429) return auth_error(429, sent.error().code, sent.error().message);
        log::error("[Auth] Sign-in link for {} not sent: {}", user.id, sent.error().message);
        return auth_error(500, "unexpected_failure", "Error sending magic link email");
    }
    return json_response(200, json::object{});
}

// An unusable token gives an empty optional, never an error; only store failures are errors. An
// empty email skips the address check, as it does for verify_link and for the token_hash path.
Result<std::optional<std::pair<UserRow, OneTimeToken>>> EmailLinks::take_link(std::string_view token,
                                                                              std::string_view type,
                                                                              std::string_view email) {
    using Found = std::optional<std::pair<UserRow, OneTimeToken>>;
    const std::string_view types = token_types_for(type);
    if (types.empty() || token.empty()) return Found{};
    // Only tokens newer than now minus one_time_token_seconds qualify: at now 10000 with a
    // lifetime of 3600 the cutoff is 6400.
    auto t = a_.store().take_one_time_token(token, types, a_.ctx().now_seconds() - one_time_token_seconds);
    if (!t) return t.error();
    if (!*t) return Found{};
    auto user = a_.store().find_user((*t)->user_id);
    if (!user) return user.error();
    // The given address is normalized before the comparison, matching how the account-creating
    // paths here store addresses.
    if (!*user || (!email.empty() && normalize_email(email) != (*user)->email)) return Found{};
    // Following a mailed link proves the address.
    if (!(*user)->email_confirmed_at) {
        const std::string now = a_.now_text();
        // The returned row is updated as well, so a session built from it sees the address as
        // confirmed.
        if (auto c = a_.store().confirm_email((*user)->id, now); !c) return c.error();
        (*user)->email_confirmed_at = now;
    }
    return Found{std::pair{std::move(**user), std::move(**t)}};
}

// Answers with a 303 redirect for good and bad links alike; only a missing return address or a
// store failure gives a direct error.
net::HttpResponse EmailLinks::verify_link(const net::HttpRequest& r) {
    const auto& site_urls = a_.ctx().options.site_urls;
    const std::string type = r.query_param("type").value_or("");
    // The link's own allowed redirect_to wins; else the one stored with the token; else our site.
    std::string target = a_.requested_redirect(r, json::object{});
    // asked records whether the link's own redirect_to passed allowed_redirect, since target alone
    // cannot tell that apart from the site fallback; only then does it beat the address stored
    // with the token.
    const bool asked = allowed_redirect(r.query_param("redirect_to").value_or(""), site_urls).has_value();
    if (target.empty()) return validation("No address is configured to return to after following an email link");
    auto found = take_link(r.query_param("token").value_or(""), type);
    if (!found) return unexpected(found.error());
    // A failed link goes to the query's or the site's address, because no token is known whose
    // stored redirect could be used.
    if (!*found) return redirect_to(303, target + std::string(link_failed_fragment));
    auto& [user, token] = **found;
    if (!asked && !token.redirect_to.empty()) target = token.redirect_to;
    // A link requested with a PKCE challenge returns a code for the client to exchange.
    if (!token.code_challenge.empty()) {
        auto code = a_.store().issue_pkce_code({.user_id = user.id,
                                                .auth_method = token.type,
                                                .code_challenge = token.code_challenge,
                                                .code_challenge_method = token.code_challenge_method,
                                                .created_at_s = a_.ctx().now_seconds()});
        if (!code) return unexpected(code.error());
        // The code travels as a code query parameter, and the token's type becomes its
        // auth_method.
        return redirect_to(303, with_query_param(target, "code", *code));
    }
    auto session = a_.start_session(user);
    if (!session) return unexpected(session.error());
    // Without a challenge the session goes into the fragment, labelled with the token's type.
    return redirect_to(303, target + session_fragment(*session, token.type));
}

// Takes either token_hash alone or token together with email; a non-empty token_hash wins and
// email is then ignored. For example, type "email" with token_hash "abc" calls take_link("abc",
// "email"), which accepts signup or magiclink tokens.
net::HttpResponse EmailLinks::verify_token(const net::HttpRequest& r) {
    auto body = read_body(r);
    if (!body) return body_error(body.error());
    auto type = text_field(*body, "type");
    auto token_hash = text_field(*body, "token_hash");
    auto token = text_field(*body, "token");
    auto email = text_field(*body, "email");
    if (auto e = first_error(type, token_hash, token, email)) return body_error(*e);
    if (token_types_for(*type).empty())
        return validation("Verify requires a verification type (signup, magiclink, recovery or email)");
    if (token_hash->empty() && (token->empty() || email->empty()))
        return validation("Verify requires either a token_hash, or a token and an email");
    auto found = token_hash->empty() ? take_link(*token, *type, *email) : take_link(*token_hash, *type);
    if (!found) return unexpected(found.error());
    // Every reason a token is not found gets the same 403 answer.
    if (!*found) return auth_error(403, "otp_expired", "Token has expired or is invalid");
    auto session = a_.start_session(std::move((*found)->first));
    if (!session) return unexpected(session.error());
    return no_store(json_response(200, *session));
}

// Mails a password-reset link to a known address, and answers an empty JSON object in every case
// that is not an error.
net::HttpResponse EmailLinks::recover(const net::HttpRequest& r) {
    auto body = read_body(r);
    if (!body) return body_error(body.error());
    auto email_in = text_field(*body, "email");
    if (!email_in) return body_error(email_in.error());
    auto challenge = read_challenge(*body, r);
    if (!challenge) return body_error(challenge.error());
    const std::string email = normalize_email(*email_in);
    if (email.empty()) return validation("Password recovery requires an email");
    if (!valid_email(email)) return validation("Unable to validate email address: invalid format");
    auto user = a_.store().find_user_by_email(email);
    if (!user) return unexpected(user.error());
    // The answer is the same whether or not the address has an account.
    if (*user) {
        // A repeated request within the minute gets the same answer and no second mail.
        if (auto sent = a_.send_link(r, **user, "recovery", a_.requested_redirect(r, *body), *challenge);
            !sent && sent.error().status == 429)
            log::warn("[Auth] Recovery mail for {} not sent again: {}", (*user)->id, sent.error().message);
        else if (!sent)
            log::error("[Auth] Recovery mail for {} not sent: {}", (*user)->id, sent.error().message);
    }
    // Send failures above were only logged, so this reply is the same whether mail went out or
    // not.
    return json_response(200, json::object{});
}

}  // namespace zv::backend::auth
