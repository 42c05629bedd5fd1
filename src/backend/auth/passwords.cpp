/*
 * Handles password sign-up and password sign-in. Both hand the slow hashing work to
 * answer_off_loop, whose first function runs the hash and whose second builds the response from
 * its result. sign_up validates the input and rejects a known address; create_account then stores
 * the account and, depending on confirm_email, opens a session or mails a confirmation link.
 * password_grant enforces a per-address limit on failures and checks the password against the
 * stored hash, or against a dummy hash for an unknown address. finish_password_grant records or
 * clears failures, and only a confirmed address gets a session.
 */
#include "backend/auth/detail/endpoints.hpp"
#include "backend/auth/rules.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace zv::backend::auth {

Answer Passwords::sign_up(const net::HttpRequest& r, net::Exchange& ex) {
    auto body = read_body(r);
    if (!body) return body_error(body.error());
    auto email_in = text_field(*body, "email");
    auto password = text_field(*body, "password");
    auto data = read_user_data(*body);
    auto challenge = read_challenge(*body, r);
    if (auto e = first_error(email_in, password, data, challenge)) return body_error(*e);
    const std::string email = normalize_email(*email_in);
    // Step 1: the address and password must be acceptable.
    if (email.empty()) return validation("To sign up, please provide your email");
    if (!valid_email(email)) return validation("Unable to validate email address: invalid format");
    if (password->empty()) return validation("Signup requires a valid password");
    // Length is measured with password_chars and compared with min_password_chars.
    if (password_chars(*password) < min_password_chars) return weak_password();
    // Step 2: one account per address.
    auto existing = a_.store().find_user_by_email(email);
    if (!existing) return unexpected(existing.error());
    // This early check avoids hashing for a known address; the insert below can still report a
    // duplicate stored in the meantime.
    if (*existing) return auth_error(422, "user_already_exists", "User already registered");
    // Step 3: the account, confirmed at once unless confirmation is required. `this` outlives
    // the answer: the service owns both (see Accounts::answer_off_loop).
    return a_.answer_off_loop<Result<std::string>>(
        ex, [password = *password] { return hash_password(password); },
        [this, r, email, data = *data, challenge = *challenge, redirect = a_.requested_redirect(r, *body)](
            Result<std::string>& hash) { return create_account(r, email, hash, data, challenge, redirect); });
}

net::HttpResponse Passwords::create_account(const net::HttpRequest& r, const std::string& email,
                                            const Result<std::string>& hash, const std::optional<json::object>& data,
                                            const Challenge& challenge, const std::string& redirect) {
    // A failed hash ends the request before any account is stored.
    if (!hash) return unexpected(hash.error());
    BackendContext& ctx = a_.ctx();
    const std::string now = a_.now_text();
    UserRow user{
        .id = new_uuid(ctx.random), .email = email, .password_hash = *hash, .created_at = now, .updated_at = now};
    // Without required confirmation the account is confirmed at creation and can sign in at once.
    if (!ctx.options.confirm_email) user.email_confirmed_at = now;
    if (data) user.user_meta_data = json::serialize(*data);
    auto inserted = a_.store().insert_user(user);
    if (!inserted) return unexpected(inserted.error());
    if (!*inserted) return auth_error(422, "user_already_exists", "User already registered");
    log::info("[Auth] New account {}", user.id);
    // Step 4: a session now, or a confirmation link first.
    if (!ctx.options.confirm_email) {
        auto session = a_.start_session(user);
        if (!session) return unexpected(session.error());
        return no_store(json_response(200, *session));
    }
    // The redirect and challenge were captured when the request arrived. A send failure gives 500,
    // but the account stays stored.
    if (auto sent = a_.send_link(r, user, "signup", redirect, challenge); !sent) {
        log::error("[Auth] Confirmation mail for {} not sent: {}", user.id, sent.error().message);
        return auth_error(500, "unexpected_failure", "Error sending confirmation email");
    }
    // Confirmation pending: the answer is the user without a session.
    return json_response(200, user_json(user));
}

// A malformed address gets the same invalid_credentials answer as a wrong password, not a
// validation error.
Answer Passwords::password_grant(const json::object& body, net::Exchange& ex) {
    auto email_in = text_field(body, "email");
    if (!email_in) return body_error(email_in.error());
    auto password = text_field(body, "password");
    if (!password) return body_error(password.error());
    const std::string email = normalize_email(*email_in);
    if (email.empty() || password->empty()) return validation("Sign-in requires an email and a password");
    const auto invalid = [] { return auth_error(400, "invalid_credentials", "Invalid login credentials"); };
    if (!valid_email(email)) return invalid();

    // Step 1: an address with too many recent failures waits until the oldest leaves the window.
    const std::int64_t now = a_.ctx().now_seconds();
    // The failure count comes from attempts since window_start, and the lockout applies even when
    // the password would be right.
    const std::int64_t window_start = now - sign_in_failure_window_seconds;
    auto failures = a_.store().recent_failures(email, window_start);
    if (!failures) return unexpected(failures.error());
    if (failures->count >= max_sign_in_failures) {
        // With a 900-second window, an oldest failure at 1000 and now at 1300, wait is 600: "10
        // minutes" with Retry-After 600. A wait of 61 rounds up to 2 minutes, and the floor of 1
        // keeps the wait positive.
        const std::int64_t wait = std::max<std::int64_t>(1, failures->oldest_s + sign_in_failure_window_seconds - now);
        auto answer =
            auth_error(429, "over_request_rate_limit",
                       fmt::format("Too many failed sign-in attempts for this address. Try again in {} minute{}.",
                                   (wait + 59) / 60, (wait + 59) / 60 == 1 ? "" : "s"));
        answer.headers.emplace_back("Retry-After", std::to_string(wait));
        return answer;
    }
    // Step 2: the password, with the same work and answer for an unknown address. `this`
    // outlives the answer: the service owns both.
    auto user = a_.store().find_user_by_email(email);
    if (!user) return unexpected(user.error());
    // An account without a password hash counts as unknown, so link-only or Google accounts always
    // get invalid credentials here.
    const bool known = *user && (*user)->password_hash;
    const std::string hash = known ? *(*user)->password_hash : dummy_hash();
    return a_.answer_off_loop<bool>(
        ex, [hash, password = *password] { return password_matches(hash, password); },
        [this, known, email, user = std::move(*user), failures = *failures, now, window_start](bool& matches) mutable {
            // When the address is unknown the dummy hash is still checked for the equal work, but
            // known being false keeps the result a failure.
            return finish_password_grant(known && matches, email, std::move(user), failures.count, now, window_start);
        });
}

net::HttpResponse Passwords::finish_password_grant(bool ok, const std::string& email, std::optional<UserRow> user,
                                                   int failures, std::int64_t now, std::int64_t window_start) {
    if (!ok) {
        if (auto rec = a_.store().record_failure(email, now, window_start); !rec) return unexpected(rec.error());
        // Warns only when this failure makes the count reach the limit: with a limit of 5 and 4
        // earlier failures, this fifth one logs.
        if (failures + 1 == max_sign_in_failures)
            log::warn("[Auth] Password sign-ins for {} paused after {} failures", email, max_sign_in_failures);
        return auth_error(400, "invalid_credentials", "Invalid login credentials");
    }
    // A correct password clears the failure history even when the address is still unconfirmed.
    if (auto cleared = a_.store().clear_failures(email); !cleared) return unexpected(cleared.error());
    // Step 3: a confirmed address gets a session.
    if (!user->email_confirmed_at) return auth_error(400, "email_not_confirmed", "Email not confirmed");
    auto session = a_.start_session(std::move(*user));
    if (!session) return unexpected(session.error());
    return no_store(json_response(200, *session));
}

// Hashes a random secret on first use and keeps the result in dummy_hash_; if hashing fails, the
// empty string is returned and the next call tries again.
const std::string& Passwords::dummy_hash() {
    if (dummy_hash_.empty())
        if (auto h = hash_password(base::secure_token(16))) dummy_hash_ = std::move(*h);
    return dummy_hash_;
}

}  // namespace zv::backend::auth
