/*
 * Signs users in with Google through an authorization-code flow with its own PKCE. authorize
 * checks the provider and stores a single-use state holding a fresh verifier, the callback
 * address, the client's return address and any PKCE challenge from the client, then redirects to
 * Google. callback takes that state, checks its age, and asks GoogleClient to exchange the code.
 * finish receives the result, then finds or creates the account for the verified address and
 * merges in the provider's details. It answers with a session in the fragment, or with a code when
 * the client asked for PKCE. google_ stays null unless Google options are configured.
 */
#include "backend/auth/detail/endpoints.hpp"
#include "backend/auth/rules.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

#include <boost/json.hpp>

#include <algorithm>

namespace zv::backend::auth {

namespace {

// Used when the state is unknown or too old; then no flow-specific return address is known, so it
// is appended to the site's fallback address.
constexpr std::string_view bad_state_fragment =
    "#error=invalid_request&error_code=bad_oauth_state&error_description=OAuth+state+is+invalid+or+has+expired";

}  // namespace

// Without Google options google_ stays null, and both endpoints then answer provider_disabled.
GoogleSignIn::GoogleSignIn(Accounts& accounts) : a_(accounts) {
    const BackendContext& ctx = accounts.ctx();
    if (ctx.options.google) google_ = std::make_unique<GoogleClient>(*ctx.options.google, ctx.clock);
}

net::HttpResponse GoogleSignIn::authorize(const net::HttpRequest& r) {
    const BackendContext& ctx = a_.ctx();
    const std::string provider = r.query_param("provider").value_or("");
    if (provider.empty()) return validation("Unsupported provider: missing provider");
    if (provider != "google") return validation("Unsupported provider: Provider " + provider + " could not be found");
    if (!google_) return auth_error(400, "provider_disabled", "Google sign-in is not configured");
    // The return address must be known before anything is stored, since every later failure
    // redirects to it.
    const std::string target = a_.requested_redirect(r, json::object{});
    if (target.empty()) return validation("No address is configured to return to after Google sign-in");
    auto challenge = read_challenge(json::object{}, r);
    if (!challenge) return body_error(challenge.error());
    // A configured redirect_uri wins; otherwise the request's public base with /auth/v1/callback
    // appended is used.
    std::string callback_uri = ctx.options.google->redirect_uri;
    if (callback_uri.empty()) {
        auto base = a_.public_base(r);
        if (!base) return unexpected(base.error());
        callback_uri = *base + "/auth/v1/callback";
    }
    // Our own PKCE towards Google, and a single-use state that ties the callback to this start.
    // Abandoned starts are forgotten here, so they cannot pile up.
    if (auto pruned = a_.store().prune_flows(ctx.now_seconds() - one_time_token_seconds); !pruned)
        return unexpected(pruned.error());
    // The verifier is stored only in the state row; Google receives just its S256 challenge, and
    // the callback later hands the verifier to fetch_user.
    const std::string verifier = base::secure_token(32);
    auto state = a_.store().issue_oauth_state({.provider_verifier = verifier,
                                               .provider_redirect_uri = callback_uri,
                                               .redirect_to = target,
                                               .code_challenge = challenge->code,
                                               .code_challenge_method = challenge->method,
                                               .created_at_s = ctx.now_seconds()});
    if (!state) return unexpected(state.error());
    AuthorizationRequest request{.state = *state, .code_challenge = pkce_s256(verifier), .redirect_uri = callback_uri};
    // Every query parameter of this request, provider and redirect_to included, is passed to
    // authorization_url as an extra pair.
    for (const auto& [k, v] : net::parse_form(r.query)) request.extra.emplace_back(k, v);
    return redirect_to(302, google_->authorization_url(request));
}

// The state is taken before any other check, so each state can complete at most one callback.
void GoogleSignIn::callback(const net::HttpRequest& r, net::Exchange ex) {
    const std::string fallback = fallback_redirect(a_.ctx().options.site_urls);
    auto state = a_.store().take_oauth_state(r.query_param("state").value_or(""));
    if (!state) return ex.respond(unexpected(state.error()));
    // States older than oauth_state_seconds are refused: one created at 1000 with a 600-second
    // limit passes at 1600 and fails at 1601.
    if (!*state || (*state)->created_at_s + oauth_state_seconds < a_.ctx().now_seconds()) {
        // Without a fallback address the failure is answered as JSON, since there is nowhere to
        // redirect.
        if (fallback.empty())
            return ex.respond(auth_error(400, "bad_oauth_state", "OAuth state is invalid or has expired"));
        return ex.respond(redirect_to(303, fallback + std::string(bad_state_fragment)));
    }
    OAuthState flow = std::move(**state);
    const std::string code = r.query_param("code").value_or("");
    // Google's error_description is preferred, then the error value, then a fixed text, and the
    // result is URL-encoded into the fragment of the flow's own return address.
    if (const auto error = r.query_param("error"); error || code.empty()) {
        const std::string why = r.query_param("error_description").value_or(error.value_or("no code was returned"));
        return ex.respond(redirect_to(
            303, flow.redirect_to +
                     "#error=access_denied&error_code=provider_error&error_description=" + net::url_encode(why)));
    }
    // Checked after the state is consumed, so this failure also uses up the flow.
    if (!google_) return ex.respond(auth_error(400, "provider_disabled", "Google sign-in is not configured"));
    // The exchange moves into shared ownership so that the completion lambda, which also holds a
    // copy of flow, can answer later.
    auto pending = std::make_shared<net::Exchange>(std::move(ex));
    // google_ belongs to this object and drops its callbacks when destroyed, so `this` is alive here.
    google_->fetch_user({.code = code, .verifier = flow.provider_verifier, .redirect_uri = flow.provider_redirect_uri},
                        [this, pending, flow](Result<ProviderUser> person) { pending->respond(finish(flow, person)); });
}

// Step 1: a verified Google address. Step 2: its account, made or linked by address. Step 3:
// a session in the fragment, or a code for a client that asked for PKCE.
net::HttpResponse GoogleSignIn::finish(const OAuthState& flow, const Result<ProviderUser>& person) {
    // Every refusal from here on returns to the flow's own address with an access_denied fragment;
    // store failures instead become direct error responses.
    AuthStore& store = a_.store();
    const auto refuse = [&](std::string_view code, std::string_view why) {
        return redirect_to(303, flow.redirect_to + "#error=access_denied&error_code=" + std::string(code) +
                                    "&error_description=" + net::url_encode(why));
    };
    if (!person) {
        log::warn("[Auth] Google sign-in failed: {}", person.error().message);
        return refuse("provider_error", "Google sign-in failed");
    }
    const std::string email = normalize_email(person->email);
    // An unverified or malformed address is refused before any account is looked up.
    if (!person->email_verified || !valid_email(email))
        return refuse("email_not_confirmed", "Google has not verified this email address");

    auto found = store.find_user_by_email(email);
    if (!found) return unexpected(found.error());
    const std::string now = a_.now_text();
    UserRow user;
    if (*found) {
        user = std::move(**found);
        json::object app = parse_object(user.app_meta_data);
        // A missing or non-array providers value starts a new array; "google" is appended only
        // once, so ["email"] becomes ["email","google"] and later sign-ins leave it unchanged.
        json::array providers =
            app.contains("providers") && app["providers"].is_array() ? app["providers"].as_array() : json::array{};
        if (std::find(providers.begin(), providers.end(), json::value("google")) == providers.end())
            providers.push_back("google");
        app["providers"] = providers;
        // An existing provider and existing full_name or avatar_url values are kept; Google's
        // values only fill gaps, and empty ones are skipped.
        if (!app.contains("provider")) app["provider"] = "google";
        json::object meta = parse_object(user.user_meta_data);
        for (const auto& [k, v] : {std::pair{"full_name", person->name}, std::pair{"avatar_url", person->picture}})
            if (!meta.contains(k) && !v.empty()) meta[k] = v;
        user.app_meta_data = json::serialize(app);
        user.user_meta_data = json::serialize(meta);
        if (auto s = store.set_meta_data(user.id, user.app_meta_data, user.user_meta_data, now); !s)
            return unexpected(s.error());
        // Google's verification counts as confirming the address of an account that was not
        // confirmed yet.
        if (!user.email_confirmed_at) {
            if (auto c = store.confirm_email(user.id, now); !c) return unexpected(c.error());
            user.email_confirmed_at = now;
        }
    } else {
        // A new account has no password and is confirmed at once; Google's name and picture are
        // each stored under two keys.
        json::object meta{{"email", email}, {"email_verified", true}, {"sub", person->id}, {"provider_id", person->id}};
        if (!person->name.empty()) meta["full_name"] = meta["name"] = person->name;
        if (!person->picture.empty()) meta["avatar_url"] = meta["picture"] = person->picture;
        user = UserRow{.id = new_uuid(a_.ctx().random),
                       .email = email,
                       .email_confirmed_at = now,
                       .app_meta_data = R"({"provider":"google","providers":["google"]})",
                       .user_meta_data = json::serialize(meta),
                       .created_at = now,
                       .updated_at = now};
        auto inserted = store.insert_user(user);
        if (!inserted) return unexpected(inserted.error());
        // A false result means another request stored this address after the lookup above found
        // none.
        if (!*inserted) return unexpected(fail("The address was registered at the same moment"));
        log::info("[Auth] New account {} (Google)", user.id);
    }
    // A PKCE client gets a single-use code recorded with auth_method "google"; otherwise the
    // session goes into the fragment.
    if (!flow.code_challenge.empty()) {
        auto code = store.issue_pkce_code({.user_id = user.id,
                                           .auth_method = "google",
                                           .code_challenge = flow.code_challenge,
                                           .code_challenge_method = flow.code_challenge_method,
                                           .created_at_s = a_.ctx().now_seconds()});
        if (!code) return unexpected(code.error());
        return redirect_to(303, with_query_param(flow.redirect_to, "code", *code));
    }
    auto session = a_.start_session(user);
    if (!session) return unexpected(session.error());
    return redirect_to(303, flow.redirect_to + session_fragment(*session, {}));
}

}  // namespace zv::backend::auth
