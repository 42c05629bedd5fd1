/*
 * Holds the signed-in session, the user's profile and roles, and the sign-in flows this program
 * started: email links, sign-up confirmations and Google. start() hooks into the backend's auth
 * changes and, in the desktop window, into deep links; each auth change stores the session and
 * reruns a bootstrap that loads the profile and roles, with a generation counter dropping stale
 * answers. Each flow has a random id carried in its return address, an owner (a browser id or the
 * window), a lifetime and a PKCE verifier whose S256 challenge goes to the backend. finish_sign_in
 * accepts a return only for a flow of the same owner, consumes it, and exchanges the code with
 * that flow's verifier.
 */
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
#include <fstream>

namespace zv::app {

namespace json = boost::json;

namespace {

// base64url(SHA-256(verifier)) without padding: the "S256" code challenge.
std::string s256_challenge(std::string_view verifier) {
    // Encodes the 32-byte digest six bits at a time: 256 bits give 42 full characters, with 4 bits
    // left over for the last one.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : digest) {
        // Only the low bits that have not yet been emitted matter; older bits shifted past them
        // are cut off by the 0x3F mask.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buffer >> bits) & 0x3F];
        }
    }
    // The 4 leftover bits are shifted up with two zero bits, giving the 43rd character and no '='
    // padding.
    if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

}  // namespace

// A row that is not an object gives nullopt; a missing text field becomes an empty string and a
// missing is_public becomes false. user_id comes from the caller, not from the row.
std::optional<Profile> profile_from_row(const json::value& row, std::string_view user_id) {
    if (!row.is_object()) return std::nullopt;
    const auto text = [&](std::string_view key) { return base::json_text(row, key).value_or(""); };
    return Profile{.id = text("id"),
                   .user_id = std::string(user_id),
                   .display_name = text("display_name"),
                   .avatar_url = text("avatar_url"),
                   .is_public = base::json_bool(row, "is_public").value_or(false),
                   .created_at = text("created_at"),
                   .last_login = text("last_login"),
                   .tradingview_username = text("tradingview_username")};
}

SignInReturn read_sign_in_return(std::string_view query, std::string_view fragment) {
    return read_sign_in_return(net::parse_form(query), fragment);
}

// flow and code are read only from the query, never from the fragment; the fragment is used for
// errors and for detecting tokens.
SignInReturn read_sign_in_return(const net::Fields& q, std::string_view fragment) {
    SignInReturn out;
    const auto f = net::parse_form(fragment);
    out.flow = net::field(q, "flow").value_or("");
    out.code = net::field(q, "code").value_or("");
    // The backend reports a link that failed in the fragment (implicit flow) or the query (code
    // flow); only the machine-readable code is read, never the description.
    for (const auto* fields : {&q, &f}) {
        // The query is checked first, so an error there wins over one in the fragment. Example:
        // query "error=access_denied" with fragment "error_code=otp_expired" gives
        // "access_denied". Within one part, error_code is preferred over error.
        if (!out.error_code.empty()) break;
        out.error_code = net::field(*fields, "error_code").value_or(net::field(*fields, "error").value_or(""));
    }
    if (!out.code.empty()) out.error_code.clear();  // the code wins
    // Tokens count only when the fragment has both a non-empty access_token and a non-empty
    // refresh_token.
    out.tokens =
        !net::field(f, "access_token").value_or("").empty() && !net::field(f, "refresh_token").value_or("").empty();
    return out;
}

// Splits a full address at its first '#', then at the first '?' before it; a '?' inside the
// fragment is never taken as the start of the query.
SignInReturn read_sign_in_return(std::string_view url) {
    const auto hash = url.find('#');
    const std::string_view before_hash = url.substr(0, hash);
    const auto question = before_hash.find('?');
    return read_sign_in_return(
        question == std::string_view::npos ? std::string_view{} : before_hash.substr(question + 1),
        hash == std::string_view::npos ? std::string_view{} : url.substr(hash + 1));
}

// One sign-in this program started and is waiting on. The verifier stays here and only its
// challenge is sent out; started and lifetime use the steady clock.
struct SessionService::PendingFlow {
    std::string id;
    SignInFlow kind;
    std::string owner;
    std::string verifier;
    base::Millis started;
    base::Millis lifetime;
};

struct SessionService::Hidden {
    base::Subscription deep_link;
    base::Timer bootstrap_timer;
    // new_flow appends, so eviction of the oldest flow erases from the front.
    std::vector<PendingFlow> flows;  // oldest first
    std::unique_ptr<net::HttpClient> http;
    std::optional<bool> google_enabled;
};

namespace {

std::string_view flow_name(SignInFlow kind) {
    switch (kind) {
        case SignInFlow::magic_link:
            return "sign-in link";
        case SignInFlow::recovery:
            return "password reset link";
        case SignInFlow::sign_up:
            return "confirmation link";
        case SignInFlow::google:
            return "Google sign-in";
    }
    // Reached only for a value outside the enumerators.
    return "sign-in";
}

// The failures a returning link may name that we explain; anything else is logged as unknown
// (the code came from an address, so it is not written to the log as it is).
std::string_view known_error(std::string_view code) {
    // Returns the matching literal, not the input, so text taken from an address never reaches the
    // log as it was written.
    for (std::string_view known :
         {"otp_expired", "access_denied", "flow_state_expired", "flow_state_not_found", "bad_code_verifier",
          "bad_oauth_state", "provider_error", "email_not_confirmed", "user_not_found"})
        if (code == known) return known;
    return "unknown";
}

std::string_view text_for_error(std::string_view code) {
    const std::string_view known = known_error(code);
    // These codes describe a link or flow that can no longer be used; provider_error,
    // email_not_confirmed, user_not_found and unknown codes get the general text instead.
    if (known == "otp_expired" || known == "access_denied" || known == "flow_state_expired" ||
        known == "flow_state_not_found" || known == "bad_code_verifier" || known == "bad_oauth_state")
        return link_expired_text;
    return sign_in_incomplete_text;
}

// The newest mail to `email` in the outbox: names sort by the time they were written.
std::optional<std::filesystem::path> newest_mail_to(const std::filesystem::path& outbox, std::string_view email) {
    // Only the 20 newest mails are opened, whatever the size of the outbox.
    constexpr std::size_t mails_looked_at = 20;
    std::error_code ec;
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(outbox, ec))
        if (entry.path().extension() == ".eml") names.push_back(entry.path());
    // A directory that cannot be read gives no match instead of an error.
    if (ec) return std::nullopt;
    // Descending order puts the newest name first.
    std::sort(names.begin(), names.end(), std::greater<>());
    const std::string to = "To: " + std::string(email);
    for (std::size_t i = 0; i < names.size() && i < mails_looked_at; ++i) {
        std::ifstream in(names[i]);
        std::string line;
        // Reads only the header block, which ends at the first empty line (or a lone "\r" in CRLF
        // files); the "To:" line must match exactly, with or without a trailing CR.
        while (std::getline(in, line) && !line.empty() && line != "\r")
            if (line == to || line == to + "\r") return names[i];
    }
    return std::nullopt;
}

}  // namespace

// The clock is held by reference and must outlive the service.
SessionService::SessionService(base::Clock& clock) : clock_(clock), hidden_(std::make_unique<Hidden>()) {}

SessionService::~SessionService() = default;

// False when no shell bridge was given in the options.
bool SessionService::in_shell() const { return options_.shell && options_.shell->in_shell(); }

// In the window every flow belongs to the one window owner, so a return is accepted whichever
// browser id the page reports.
std::string SessionService::flow_owner(std::string_view browser_id) const {
    return in_shell() ? std::string(window_flow_owner) : std::string(browser_id);
}

bool SessionService::is_admin() const { return std::find(roles_.begin(), roles_.end(), "admin") != roles_.end(); }

void SessionService::start(BackendClient& backend, Options options) {
    // Only the first call takes effect; later calls keep the first backend and options.
    if (backend_) return;
    backend_ = &backend;
    options_ = std::move(options);
    while (options_.origin.ends_with('/')) options_.origin.pop_back();
    // Step 1: the current session; loading ends with this first check.
    if (const auto& s = backend_->session()) session_ = *s;
    loading_ = false;
    // The client outlives this service (both are made in main, the client first).
    auth_sub_ = backend_->on_auth_change([this](AuthEvent e, const Session* s) { on_auth_event(e, s); });
    // A session already present at start is bootstrapped at once; later ones go through
    // on_auth_event.
    if (session_) bootstrap(session_->user.id);
    // Without an event loop no settings request is made, and google_available() stays unknown.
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
                                   // An "external" object without a google entry counts as
                                   // disabled.
                                   hidden_->google_enabled = base::json_bool(*external, "google").value_or(false);
                                   changed();
                               });
    }
    if (in_shell()) {
        // The bridge outlives this service (both are made in main, the bridge first).
        hidden_->deep_link = options_.shell->on_deep_link([this](const std::string& url) {
            // Errors from a deep link are logged here so they do not reach the bridge's callback.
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
    // The recovery flag is set by a password recovery event and cleared only by sign-out; other
    // events leave it as it was.
    if (event == AuthEvent::password_recovery) recovery_ = true;
    if (event == AuthEvent::signed_out) recovery_ = false;
    if (session_) {
        // The bootstrap runs on the next turn of the loop, not inside the change callback.
        const std::string id = session_->user.id;
        // The user id is copied, so the deferred call bootstraps the user of this event even if
        // session_ changes before it runs.
        hidden_->bootstrap_timer = clock_.call_after(base::Millis(0), [this, id] { bootstrap(id); });
    } else {
        ++bootstrap_generation_;  // answers of a bootstrap still in flight are dropped
        profile_.reset();
        roles_.clear();
    }
    changed();
}

void SessionService::bootstrap(std::string user_id) {
    // Each run takes a new generation. Example: a bootstrap takes 3, sign-out moves the counter to
    // 4, and that bootstrap's answers then see 3 != 4 and change nothing.
    const auto generation = ++bootstrap_generation_;
    // Every answer checks that the service still exists and that no newer session began; `this`
    // is used only after that check.
    auto current = [this, weak = weak_factory_.get_weak_ptr(), generation] {
        return weak && generation == bootstrap_generation_;
    };
    // Each answer below asks current() before it touches `this`.
    backend_->rpc("get_my_profile", json::object{}, [this, current, user_id](Result<json::value> r) {
        // Only the first row is used; an error, a non-array or an empty answer leaves the previous
        // profile in place.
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
                      // When the admin check fails, roles become just "user" and the moderator
                      // check is never sent.
                      if (!admin) {
                          roles_ = {"user"};
                          return changed();
                      }
                      if (admin->is_bool() && admin->as_bool()) confirmed->push_back("admin");
                      backend_->rpc("has_role", json::object{{"_user_id", user_id}, {"_role", "moderator"}},
                                    [this, current, confirmed](Result<json::value> moderator) {
                                        if (!current()) return;
                                        std::vector<std::string> roles{"user"};
                                        // A failed moderator check also drops a confirmed admin.
                                        // Example: admin true and moderator error give {"user"};
                                        // admin true and moderator false give {"user","admin"}.
                                        if (moderator) {
                                            roles.insert(roles.end(), confirmed->begin(), confirmed->end());
                                            if (moderator->is_bool() && moderator->as_bool())
                                                roles.push_back("moderator");
                                        }
                                        roles_ = std::move(roles);
                                        changed();
                                    });
                  });
    // The result is only logged, and the callback does not touch the service.
    backend_->rpc("update_last_login", json::object{{"_user_id", user_id}}, [](Result<json::value> r) {
        if (!r) log::debug("[Auth] update_last_login failed: {}", r.error().message);
    });
}

void SessionService::refresh_access() {
    // With no session, nothing is reloaded.
    if (session_) bootstrap(session_->user.id);
}

void SessionService::sign_out(std::function<void(std::optional<std::string>)> done) {
    // Without a backend, done runs at once with the message.
    if (!backend_) return done(std::string("The backend is not available"));
    backend_->sign_out([weak = weak_factory_.get_weak_ptr(), done = std::move(done)](Result<void> r) {
        auto* self = weak.get();
        // If the service is gone, done is never called.
        if (!self) return;
        // On failure the local session, profile and roles are kept.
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

// --- Flows ---

void SessionService::prune_flows() {
    const auto now = clock_.steady();
    // A flow expires once elapsed time reaches its lifetime. Example: a 10-minute flow is removed
    // at exactly 10 minutes.
    std::erase_if(hidden_->flows, [&](const PendingFlow& f) { return now - f.started >= f.lifetime; });
}

SessionService::PendingFlow& SessionService::new_flow(std::string_view owner, SignInFlow kind) {
    prune_flows();
    auto& flows = hidden_->flows;
    // A browser (or the window) keeps its newest few; someone asking again and again pushes
    // out only their own.
    const auto mine = std::count_if(flows.begin(), flows.end(), [&](const PendingFlow& f) { return f.owner == owner; });
    // Only this owner's oldest flow is erased; find_if from the front finds the oldest because the
    // list is in start order.
    if (static_cast<std::size_t>(mine) >= max_flows_per_owner)
        flows.erase(std::find_if(flows.begin(), flows.end(), [&](const PendingFlow& f) { return f.owner == owner; }));
    // The global cap then evicts the oldest flow of any owner.
    if (flows.size() >= max_flows) flows.erase(flows.begin());
    // Only a Google sign-in started by the window gets the Google lifetime; a Google flow in a
    // browser uses the email-link lifetime.
    const bool window_google = kind == SignInFlow::google && owner == window_flow_owner;
    flows.push_back(PendingFlow{.id = base::secure_token(12),
                                .kind = kind,
                                .owner = std::string(owner),
                                .verifier = base::secure_token(32),
                                .started = clock_.steady(),
                                .lifetime = window_google ? google_sign_in_lifetime : email_link_flow_lifetime});
    // The reference points into the vector and is only valid until the flow list next changes, so
    // callers use it immediately.
    return flows.back();
}

std::optional<SessionService::PendingFlow> SessionService::take_flow(std::string_view owner, std::string_view id) {
    prune_flows();
    auto& flows = hidden_->flows;
    const auto it =
        std::find_if(flows.begin(), flows.end(), [&](const PendingFlow& f) { return f.id == id && f.owner == owner; });
    // Both id and owner must match, so a browser cannot finish another browser's flow. An empty id
    // never matches.
    if (id.empty() || it == flows.end()) return std::nullopt;
    // The flow is removed as it is taken, so a second return with the same id gets nullopt.
    PendingFlow flow = std::move(*it);
    flows.erase(it);
    return flow;
}

std::size_t SessionService::pending_flows() const { return hidden_->flows.size(); }

// Where a flow's link leads back to: the deep link for the window when the desktop hands
// those to us, else this program's own page (in the window: opened on this computer).
std::string SessionService::return_address(const PendingFlow& flow) const {
    // Example: a recovery flow with id "abc" returns to origin + "/reset-password?flow=abc"; any
    // other kind returns to origin + "/?flow=abc".
    if (flow.owner == window_flow_owner && options_.desktop_handler)
        return std::string(login_callback_url) + "?flow=" + flow.id;
    const std::string_view path = flow.kind == SignInFlow::recovery ? "/reset-password" : "/";
    return options_.origin + std::string(path) + "?flow=" + flow.id;
}

LinkSent SessionService::link_sent(std::string_view owner, std::string_view email) const {
    // Set only for a window flow without a desktop handler, whose link leads to this program's own
    // page.
    LinkSent sent{.open_on_this_computer = owner == window_flow_owner && !options_.desktop_handler};
    // saved_to is looked up only when an outbox directory is configured.
    if (!options_.outbox.empty()) sent.saved_to = newest_mail_to(options_.outbox, email);
    return sent;
}

void SessionService::send_magic_link(std::string_view owner, std::string_view email,
                                     std::function<void(Result<LinkSent>)> done) {
    send_link(owner, email, SignInFlow::magic_link, &BackendClient::sign_in_with_otp, std::move(done));
}

void SessionService::send_password_reset(std::string_view owner, std::string_view email,
                                         std::function<void(Result<LinkSent>)> done) {
    send_link(owner, email, SignInFlow::recovery, &BackendClient::reset_password_for_email, std::move(done));
}

void SessionService::send_link(std::string_view owner, std::string_view email, SignInFlow kind, MailLink mail,
                               std::function<void(Result<LinkSent>)> done) {
    // Without a backend, done runs synchronously and no flow is created.
    if (!backend_) return done(fail("The backend is not available"));
    const PendingFlow& flow = new_flow(owner, kind);
    (backend_->*mail)(email, {.redirect_to = return_address(flow), .code_challenge = s256_challenge(flow.verifier)},
                      [weak = weak_factory_.get_weak_ptr(), owner = std::string(owner), email = std::string(email),
                       id = flow.id, done = std::move(done)](Result<void> r) {
                          SessionService* self = weak.get();
                          if (!self) return;
                          if (!r) {
                              (void)self->take_flow(owner, id);
                              return done(r.error());
                          }
                          done(self->link_sent(owner, email));
                      });
}

void SessionService::sign_up(std::string_view owner, std::string_view email, std::string_view password,
                             std::function<void(Result<Session>)> done) {
    if (!backend_) return done(fail("The backend is not available"));
    const PendingFlow& flow = new_flow(owner, SignInFlow::sign_up);
    backend_->sign_up(email, password, nullptr,
                      {.redirect_to = return_address(flow), .code_challenge = s256_challenge(flow.verifier)},
                      [weak = weak_factory_.get_weak_ptr(), owner = std::string(owner), id = flow.id,
                       done = std::move(done)](Result<Session> r) {
                          SessionService* self = weak.get();
                          if (!self) return;
                          // Only a confirmation link still to come keeps the flow waiting.
                          if (r || r.error().code != "confirmation_sent") (void)self->take_flow(owner, id);
                          done(std::move(r));
                      });
}

// Stays unknown until the settings request answers.
std::optional<bool> SessionService::google_available() const { return hidden_->google_enabled; }

std::string SessionService::google_browser_url(std::string_view owner) {
    // Without a backend, the caller is sent to "/auth".
    if (!backend_) return "/auth";
    prune_flows();
    auto& flows = hidden_->flows;
    auto it = std::find_if(flows.begin(), flows.end(),
                           [&](const PendingFlow& f) { return f.owner == owner && f.kind == SignInFlow::google; });
    // An unexpired Google flow of the same owner is reused, so repeated calls share one verifier
    // instead of using up the owner's cap.
    const PendingFlow& flow = it != flows.end() ? *it : new_flow(owner, SignInFlow::google);
    return backend_->config().base_url +
           "/auth/v1/authorize?provider=google&redirect_to=" + net::url_encode(return_address(flow)) +
           "&access_type=offline&prompt=consent&code_challenge=" + s256_challenge(flow.verifier) +
           "&code_challenge_method=s256";
}

Result<void> SessionService::start_google_in_shell() {
    if (!options_.shell) return fail("Not running in the desktop window");
    if (!backend_) return fail("The backend is not available");
    // Only an explicit false blocks the start; unknown availability still proceeds.
    if (hidden_->google_enabled == false) return fail("Google sign-in is not configured");
    // A code flow with our own verifier: only the sign-in started here can complete, and a
    // new start replaces one still waiting.
    std::erase_if(hidden_->flows,
                  [](const PendingFlow& f) { return f.owner == window_flow_owner && f.kind == SignInFlow::google; });
    const PendingFlow& flow = new_flow(window_flow_owner, SignInFlow::google);
    const std::string url = backend_->config().base_url +
                            "/auth/v1/authorize?provider=google&redirect_to=" + net::url_encode(return_address(flow)) +
                            "&access_type=offline&prompt=consent&code_challenge=" + s256_challenge(flow.verifier) +
                            "&code_challenge_method=s256";
    if (auto opened = options_.shell->open_external(url); !opened) {
        // new_flow appended the flow last, so pop_back removes exactly the flow that could not be
        // opened.
        hidden_->flows.pop_back();
        return opened.error();
    }
    // Listeners see google_pending() become true.
    changed();
    return {};
}

bool SessionService::google_pending() const {
    const auto now = clock_.steady();
    // Checks lifetimes directly instead of pruning, because this method is const.
    return std::any_of(hidden_->flows.begin(), hidden_->flows.end(), [&](const PendingFlow& f) {
        return f.owner == window_flow_owner && f.kind == SignInFlow::google && now - f.started < f.lifetime;
    });
}

// Step 1: only a flow `owner` started takes a return, whatever it carries. Step 2: a failure
// the backend sent back ends the flow with our own words. Step 3: the code is exchanged with
// the flow's verifier; a reset link's session is a recovery.
void SessionService::finish_sign_in(std::string_view owner, const SignInReturn& r,
                                    std::function<void(Result<SignInFlow>)> done) {
    if (!backend_) return done(fail("The backend is not available"));
    // A return that answers() rejects fails with 400 "no_code" before any flow is looked up or
    // consumed.
    if (!r.answers()) return done(fail(std::string(sign_in_incomplete_text), 400, "no_code"));
    // The flow is consumed on the error path too, so each flow takes a single return, whether it
    // carries a code or a failure.
    auto flow = take_flow(owner, r.flow);
    if (!flow) {
        log::warn("[Auth] Ignored a sign-in return that no sign-in started here asked for");
        return done(fail(std::string(link_not_ours_text), 403, "not_asked"));
    }
    if (r.code.empty()) {
        // Only the known code name is logged, never the raw value from the address.
        log::warn("[Auth] The {} came back with an error ({})", flow_name(flow->kind), known_error(r.error_code));
        return done(fail(std::string(text_for_error(r.error_code)), 400, std::string(known_error(r.error_code))));
    }
    // A reset link's exchange is reported as password recovery, which sets the recovery flag in
    // on_auth_event.
    const AuthEvent event = flow->kind == SignInFlow::recovery ? AuthEvent::password_recovery : AuthEvent::signed_in;
    backend_->exchange_code(
        r.code, flow->verifier,
        [weak = weak_factory_.get_weak_ptr(), kind = flow->kind, done = std::move(done)](Result<Session> s) {
            // If the service is gone, done is never called.
            if (!weak.get()) return;
            if (!s) {
                log::warn("[Auth] Code exchange failed: {}", s.error().message);
                // The backend's status and code are kept, and the shown text comes from
                // text_for_error.
                return done(fail(std::string(text_for_error(s.error().code)), s.error().status, s.error().code));
            }
            log::info("[Auth] Session established via code exchange ({})", flow_name(kind));
            done(kind);
        },
        event);
}

void SessionService::finish_window(const SignInReturn& r, std::string_view log_prefix) {
    // Incremented before the exchange and decremented in its callback, which runs only while the
    // service still exists.
    ++window_sign_ins_running_;
    finish_sign_in(window_flow_owner, r,
                   [weak = weak_factory_.get_weak_ptr(), prefix = std::string(log_prefix)](Result<SignInFlow> kind) {
                       SessionService* self = weak.get();
                       if (!self) return;
                       --self->window_sign_ins_running_;
                       if (kind)
                           log::info("{} Session established via code exchange", prefix);
                       else if (kind.error().code != "not_asked")
                           log::error("{} Code exchange failed: {}", prefix, kind.error().message);
                       self->changed();  // the Google button stops waiting
                       // Every window listener hears each result, success or failure.
                       self->window_sign_ins_.notify(kind);
                   });
}

void SessionService::handle_deep_link(const std::string& url) {
    // Step 1. The address carries one-time secrets, so only its scheme and path are logged.
    log::info("[DeepLink] Received URL: {}", redact_deep_link(url));
    // Other addresses, and every address when no backend is set, are ignored after logging.
    if (!url.starts_with(login_callback_url) || !backend_) return;
    const SignInReturn r = read_sign_in_return(url);
    if (!r.answers()) {
        // Step 4. A sign-in waiting for its callback keeps waiting: the right one may still come.
        if (r.tokens)
            log::warn(
                "[DeepLink] Ignored tokens in a sign-in callback: only a code for a sign-in started here is taken");
        else
            log::warn("[DeepLink] No auth code or tokens found in URL");
        // No flow is consumed or reported here.
        return;
    }
    // Steps 2 and 3: a code (or the failure the backend sent instead) for a flow of the window.
    prune_flows();
    // Only checks that the flow exists; finish_sign_in is what consumes it.
    const bool asked = std::any_of(hidden_->flows.begin(), hidden_->flows.end(), [&](const PendingFlow& f) {
        return f.owner == window_flow_owner && f.id == r.flow;
    });
    if (!asked) {
        log::warn("[DeepLink] Ignored a sign-in callback that no pending sign-in of this window asked for");
        // A return not asked for is still reported to window listeners, so the page can show why
        // nothing happened.
        window_sign_ins_.notify(Result<SignInFlow>(fail(std::string(link_not_ours_text), 403, "not_asked")));
        return;
    }
    finish_window(r, "[DeepLink]");
}

bool SessionService::finish_window_return(std::string_view query) {
    // Handles a window return that arrived through the plain page address; only the query is read.
    const SignInReturn r = read_sign_in_return(query, {});
    prune_flows();
    const bool asked =
        r.answers() && std::any_of(hidden_->flows.begin(), hidden_->flows.end(), [&](const PendingFlow& f) {
            return f.owner == window_flow_owner && f.id == r.flow;
        });
    if (!asked) {
        log::warn("[Auth] Ignored a sign-in return that no sign-in of this window asked for");
        // Unlike handle_deep_link, a rejected return is not reported to window listeners; the
        // caller gets only false.
        return false;
    }
    finish_window(r, "[Auth]");
    return true;
}

base::Subscription SessionService::on_window_sign_in(std::function<void(const Result<SignInFlow>&)> fn) {
    return window_sign_ins_.add(std::move(fn));
}

}  // namespace zv::app
