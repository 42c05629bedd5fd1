/*
 * Serves the signed-in user's own account: reading it, changing password and metadata, and logging
 * out. Each handler first calls signed_in_user, which yields either a ready refusal to pass
 * straight back or the UserRow. update_user checks and hashes a new password on a worker through
 * answer_off_loop, then continues on the loop. There it stores the password and hands over to
 * change_user_data, which merges metadata and writes the answer.
 */
#include "backend/auth/detail/endpoints.hpp"
#include "backend/auth/rules.hpp"

#include <boost/json.hpp>

namespace zv::backend::auth {

net::HttpResponse UserEndpoints::get_user(const net::HttpRequest& r, const Caller& caller) {
    auto who = a_.signed_in_user(r, caller);
    if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
    return no_store(json_response(200, user_json(std::get<UserRow>(who))));
}

Answer UserEndpoints::update_user(const net::HttpRequest& r, const Caller& caller, net::Exchange& ex) {
    auto who = a_.signed_in_user(r, caller);
    if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
    UserRow user = std::move(std::get<UserRow>(who));
    auto body = read_body(r);
    if (!body) return body_error(body.error());
    auto password = text_field(*body, "password");
    auto data = object_field(*body, "data");
    auto email = text_field(*body, "email");
    // All three fields are parsed first, and a failure in any of them refuses the request before
    // anything is changed.
    if (auto e = first_error(password, data, email)) return body_error(*e);
    // An email is accepted only if it normalizes to the address already stored, so sending back
    // the current address is not an error.
    if (!email->empty() && normalize_email(*email) != user.email)
        return validation("Changing the email address is not supported");
    // Step 1: a new password follows the same rule as at sign-up and must differ (checked and
    // hashed off the loop). `this` outlives the answer: the service owns both.
    if (!password->empty()) {
        if (password_chars(*password) < min_password_chars) return weak_password();
        struct NewPassword {
            bool same = false;
            Result<std::string> hash = std::string{};
        };
        return a_.answer_off_loop<NewPassword>(
            ex,
            [old = user.password_hash, password = *password] {
                NewPassword out;
                // With no stored hash, same stays false and the new password is always hashed.
                out.same = old && password_matches(*old, password);
                if (!out.same) out.hash = hash_password(password);
                return out;
            },
            [this, user, data = *data](NewPassword& changed) mutable {
                if (changed.same)
                    return auth_error(422, "same_password", "New password should be different from the old password.");
                if (!changed.hash) return unexpected(changed.hash.error());
                const std::string now = a_.now_text();
                // The password is written before the metadata, so if the later metadata write
                // fails, the new password is already stored.
                if (auto s = a_.store().set_password(user.id, *changed.hash, now); !s) return unexpected(s.error());
                user.password_hash = *changed.hash;
                user.updated_at = now;
                return change_user_data(std::move(user), data);
            });
    }
    return change_user_data(std::move(user), *data);
}

// Step 2: user data is merged key by key; a null value removes its key.
net::HttpResponse UserEndpoints::change_user_data(UserRow user, const std::optional<json::object>& data) {
    // With no data field nothing is written and updated_at is kept; the answer is the user as it
    // stands.
    if (data) {
        const std::string now = a_.now_text();
        json::object meta = parse_object(user.user_meta_data);
        // For example, stored {"a":1,"b":2} merged with data {"b":null,"c":3} gives {"a":1,"c":3}.
        for (const auto& [k, v] : *data) {
            if (v.is_null())
                meta.erase(k);
            else
                meta[k] = v;
        }
        user.user_meta_data = json::serialize(meta);
        if (auto s = a_.store().set_meta_data(user.id, user.app_meta_data, user.user_meta_data, now); !s)
            return unexpected(s.error());
        user.updated_at = now;
    }
    return no_store(json_response(200, user_json(user)));
}

net::HttpResponse UserEndpoints::logout(const net::HttpRequest& r, const Caller& caller) {
    const std::string scope = r.query_param("scope").value_or("local");
    // The scope is checked before the caller, so an unknown scope is refused even without a valid
    // sign-in.
    if (scope != "local" && scope != "global" && scope != "others")
        return validation("Unsupported logout scope: " + scope);
    auto who = a_.signed_in_user(r, caller);
    if (auto* refused = std::get_if<net::HttpResponse>(&who)) return std::move(*refused);
    const UserRow& user = std::get<UserRow>(who);
    AuthStore& store = a_.store();
    // local ends only the caller's session, global ends every session of the user, and others ends
    // every one but the caller's.
    Result<void> done = scope == "local"    ? store.delete_session(caller.session_id)
                        : scope == "global" ? store.delete_user_sessions(user.id)
                                            : store.delete_user_sessions(user.id, caller.session_id);
    if (!done) return unexpected(done.error());
    return net::HttpResponse::empty(204);
}

}  // namespace zv::backend::auth
