#include "app/session/session_service.hpp"

#include "app/shell_bridge.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "net/http.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>
#include <openssl/sha.h>

#include <algorithm>

namespace zv::app {

namespace json = boost::json;

namespace {

// base64url(SHA-256(verifier)) without padding: the "S256" code challenge.
std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : digest) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

}  // namespace

std::optional<Profile> profile_from_row(const json::value& row, std::string_view user_id) {
    if (!row.is_object()) return std::nullopt;
    const auto& o = row.as_object();
    Profile p;
    p.id = base::json_text(o, "id").value_or("");
    p.user_id = std::string(user_id);
    p.display_name = base::json_text(o, "display_name").value_or("");
    p.avatar_url = base::json_text(o, "avatar_url").value_or("");
    p.is_public = base::json_bool(o, "is_public").value_or(false);
    p.created_at = base::json_text(o, "created_at").value_or("");
    p.last_login = base::json_text(o, "last_login").value_or("");
    p.tradingview_username = base::json_text(o, "tradingview_username").value_or("");
    return p;
}

DeepLinkCallback read_deep_link_callback(std::string_view url) {
    DeepLinkCallback out;
    const auto hash = url.find('#');
    const std::string_view before_hash = url.substr(0, hash);
    const auto question = before_hash.find('?');
    // Step 2: a code in the query wins.
    if (question != std::string_view::npos) {
        const auto query = net::parse_form(before_hash.substr(question + 1));
        if (auto code = net::field(query, "code"); code && !code->empty()) {
            out.kind = DeepLinkCallback::Kind::code;
            out.code = *code;
            return out;
        }
    }
    // Step 3: otherwise the part after "#" read as a query, with both tokens.
    if (hash != std::string_view::npos) {
        const auto fragment = net::parse_form(url.substr(hash + 1));
        auto access = net::field(fragment, "access_token").value_or("");
        auto refresh = net::field(fragment, "refresh_token").value_or("");
        if (!access.empty() && !refresh.empty()) {
            out.kind = DeepLinkCallback::Kind::tokens;
            out.access_token = std::move(access);
            out.refresh_token = std::move(refresh);
        }
    }
    return out;
}

struct SessionService::Hidden {
    base::Subscription deep_link;
    base::Timer bootstrap_timer;
    struct PendingGoogle {
        base::Millis started;
        std::string verifier;
    };
    std::optional<PendingGoogle> google;
    std::unique_ptr<net::HttpClient> http;
    std::optional<bool> google_enabled;
};

SessionService::SessionService(base::Clock& clock) : clock_(clock), hidden_(std::make_unique<Hidden>()) {}

SessionService::~SessionService() = default;

bool SessionService::in_shell() const { return options_.shell && options_.shell->in_shell(); }

bool SessionService::is_admin() const { return std::find(roles_.begin(), roles_.end(), "admin") != roles_.end(); }

void SessionService::start(BackendClient& backend, Options options) {
    if (backend_) return;
    backend_ = &backend;
    options_ = std::move(options);
    while (options_.origin.ends_with('/')) options_.origin.pop_back();
    // Step 1: the current session; loading ends with this first check.
    if (const auto& s = backend_->session()) session_ = *s;
    loading_ = false;
    // The client outlives this service (both are made in main, the client first).
    auth_sub_ = backend_->on_auth_change([this](AuthEvent e, const Session* s) { on_auth_event(e, s); });
    if (session_) bootstrap(session_->user.id);
    if (options_.loop) {
        // The backend's auth settings say whether it offers Google sign-in.
        hidden_->http = std::make_unique<net::HttpClient>(*options_.loop);
        hidden_->http->request({.method = "GET",
                                .url = backend_->config().base_url + "/auth/v1/settings",
                                .headers = backend_->auth_headers()},
                               [this, weak = weak_factory_.get_weak_ptr()](Result<net::HttpClientResponse> r) {
                                   // `this` is used only once the weak pointer says it is still there.
                                   if (!weak || !r || r->status != 200) return;
                                   boost::system::error_code ec;
                                   const auto v = json::parse(r->body, ec);
                                   if (ec || !v.is_object()) return;
                                   const auto* external = base::json_member(v, "external");
                                   if (!external || !external->is_object()) return;
                                   hidden_->google_enabled = base::json_bool(*external, "google").value_or(false);
                                   changed();
                               });
    }
    if (options_.shell && options_.shell->in_shell()) {
        // The bridge outlives this service (both are made in main, the bridge first).
        hidden_->deep_link = options_.shell->on_deep_link([this](const std::string& url) {
            try {
                handle_deep_link(url);
            } catch (const std::exception& e) {
                log::error("[DeepLink] Error processing callback: {}", e.what());
            }
        });
    }
    changed();
}

void SessionService::on_auth_event(AuthEvent event, const Session* s) {
    // Step 2: every change sets session and user and ends loading.
    session_ = s ? std::optional<Session>(*s) : std::nullopt;
    loading_ = false;
    if (event == AuthEvent::password_recovery) recovery_ = true;
    if (event == AuthEvent::signed_out) recovery_ = false;
    if (session_) {
        // The bootstrap runs on the next turn of the loop, not inside the change callback.
        const std::string id = session_->user.id;
        hidden_->bootstrap_timer = clock_.call_after(base::Millis(0), [this, id] { bootstrap(id); });
    } else {
        ++bootstrap_generation_;  // answers of a bootstrap still in flight are dropped
        profile_.reset();
        roles_.clear();
    }
    changed();
}

void SessionService::bootstrap(std::string user_id) {
    const auto generation = ++bootstrap_generation_;
    // Every answer checks that the service still exists and that no newer session began; `this`
    // is used only after that check.
    auto current = [this, weak = weak_factory_.get_weak_ptr(), generation] {
        return weak && generation == bootstrap_generation_;
    };
    // Each answer below asks current() before it touches `this`.
    backend_->rpc("get_my_profile", json::object{}, [this, current, user_id](Result<json::value> r) {
        if (!current() || !r || !r->is_array() || r->as_array().empty()) return;
        if (auto p = profile_from_row(r->as_array().front(), user_id)) {
            profile_ = std::move(*p);
            changed();
        }
    });
    // Roles: "user", plus "admin" and "moderator" when the backend confirms them; any error
    // leaves just "user".
    auto confirmed = std::make_shared<std::vector<std::string>>();
    backend_->rpc("has_role", json::object{{"_user_id", user_id}, {"_role", "admin"}},
                  [this, current, user_id, confirmed](Result<json::value> admin) {
                      if (!current()) return;
                      if (!admin) {
                          roles_ = {"user"};
                          return changed();
                      }
                      if (admin->is_bool() && admin->as_bool()) confirmed->push_back("admin");
                      backend_->rpc("has_role", json::object{{"_user_id", user_id}, {"_role", "moderator"}},
                                    [this, current, confirmed](Result<json::value> moderator) {
                                        if (!current()) return;
                                        std::vector<std::string> roles{"user"};
                                        if (moderator) {
                                            roles.insert(roles.end(), confirmed->begin(), confirmed->end());
                                            if (moderator->is_bool() && moderator->as_bool())
                                                roles.push_back("moderator");
                                        }
                                        roles_ = std::move(roles);
                                        changed();
                                    });
                  });
    backend_->rpc("update_last_login", json::object{{"_user_id", user_id}}, [](Result<json::value> r) {
        if (!r) log::debug("[Auth] update_last_login failed: {}", r.error().message);
    });
}

void SessionService::refresh_access() {
    if (session_) bootstrap(session_->user.id);
}

void SessionService::sign_out(std::function<void(std::optional<std::string>)> done) {
    if (!backend_) return done(std::string("The backend is not available"));
    backend_->sign_out([weak = weak_factory_.get_weak_ptr(), done = std::move(done)](Result<void> r) {
        auto* self = weak.get();
        if (!self) return;
        if (!r) return done(r.error().message);
        self->session_.reset();
        self->profile_.reset();
        self->roles_.clear();
        self->changed();
        done(std::nullopt);
    });
}

base::Subscription SessionService::on_change(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

void SessionService::changed() { listeners_.notify(); }

std::optional<bool> SessionService::google_available() const { return hidden_->google_enabled; }

std::string SessionService::google_browser_url() const {
    if (!backend_) return "/auth";
    return backend_->config().base_url +
           "/auth/v1/authorize?provider=google&redirect_to=" + net::url_encode(options_.origin + "/") +
           "&access_type=offline&prompt=consent";
}

Result<void> SessionService::start_google_in_shell() {
    if (!options_.shell) return fail("Not running in the desktop window");
    if (!backend_) return fail("The backend is not available");
    if (hidden_->google_enabled == false) return fail("Google sign-in is not configured");
    // A code flow with our own verifier: only the sign-in started here can complete.
    Hidden::PendingGoogle pending{.started = clock_.steady(), .verifier = base::secure_token(32)};
    const std::string url = backend_->config().base_url +
                            "/auth/v1/authorize?provider=google&redirect_to=" + net::url_encode(login_callback_url) +
                            "&access_type=offline&prompt=consent&code_challenge=" + s256_challenge(pending.verifier) +
                            "&code_challenge_method=s256";
    if (auto opened = options_.shell->open_external(url); !opened) return opened.error();
    hidden_->google = std::move(pending);
    return {};
}

bool SessionService::google_pending() const {
    return hidden_->google && clock_.steady() - hidden_->google->started < google_sign_in_lifetime;
}

void SessionService::handle_deep_link(const std::string& url) {
    // Step 1. The address carries one-time secrets, so only its scheme and path are logged.
    log::info("[DeepLink] Received URL: {}", redact_deep_link(url));
    if (!url.starts_with(login_callback_url) || !backend_) return;
    // Any page can open a zorvane:// address; only the sign-in this window started may finish.
    if (!google_pending()) {
        hidden_->google.reset();
        log::warn("[DeepLink] Ignored a sign-in callback that no pending Google sign-in asked for");
        return;
    }
    const auto callback = read_deep_link_callback(url);
    const auto weak = weak_factory_.get_weak_ptr();
    switch (callback.kind) {
        case DeepLinkCallback::Kind::code: {
            // Step 2.
            const std::string verifier = std::move(hidden_->google->verifier);
            hidden_->google.reset();
            backend_->exchange_code(callback.code, verifier, [weak](Result<Session> s) {
                if (!weak) return;
                if (!s) return log::error("[DeepLink] Code exchange failed: {}", s.error().message);
                log::info("[DeepLink] Session established via code exchange");
            });
            return;
        }
        case DeepLinkCallback::Kind::tokens: {
            // Step 3.
            hidden_->google.reset();
            backend_->set_session_from_fragment("access_token=" + net::url_encode(callback.access_token) +
                                                    "&refresh_token=" + net::url_encode(callback.refresh_token),
                                                [weak](Result<Session> s) {
                                                    if (!weak) return;
                                                    if (!s)
                                                        return log::error("[DeepLink] setSession failed: {}",
                                                                          s.error().message);
                                                    log::info("[DeepLink] Session established via tokens");
                                                });
            return;
        }
        case DeepLinkCallback::Kind::none:
            // Step 4. The sign-in stays pending: the right callback may still come.
            log::warn("[DeepLink] No auth code or tokens found in URL");
            return;
    }
}

void SessionService::take_up_fragment(std::string_view fragment, std::function<void(Result<void>)> done) {
    if (!backend_) return done(fail("The backend is not available"));
    backend_->set_session_from_fragment(
        fragment, [weak = weak_factory_.get_weak_ptr(), done = std::move(done)](Result<Session> s) {
            if (!weak) return;
            if (!s) return done(s.error());
            done({});
        });
}

}  // namespace zv::app
