/*
 * Exchanges a Google sign-in code for the person behind it on a dedicated outbound thread and
 * hands the result back to the backend loop. fetch_user starts the outbound loop on first use,
 * files the callback under a fresh number in waiting_, and starts a timer that runs drain every 10
 * ms. The outbound thread sends the token request and then the userinfo request, and pushes the
 * numbered result into the mutex-guarded inbox. drain takes those results out under the lock, runs
 * each waiting callback on the backend loop, and stops polling once nothing is waiting.
 */
#include "backend/auth/google.hpp"

#include "base/json_fields.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>

#include <mutex>
#include <thread>
#include <vector>

namespace zv::backend {

namespace json = boost::json;

namespace {

constexpr base::Millis provider_timeout{15'000};
/// How often the backend loop looks for finished exchanges while any is in flight.
constexpr base::Millis inbox_poll_interval{10};
constexpr std::string_view scopes = "openid email profile";
constexpr std::string_view passed_through[] = {"access_type", "prompt", "login_hint"};

// Joins fields into a form-encoded string with keys and values escaped, e.g. {{"a","1"},{"b","2"}}
// gives "a=1&b=2". It serves both as the token request body and as the authorization query.
std::string form_body(const net::Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += net::url_encode(k) + "=" + net::url_encode(v);
    }
    return out;
}

// The provider's own error code, when its answer names one ("invalid_grant").
std::string provider_error(std::string_view body) {
    // A body that does not parse, or has no text "error" member, yields an empty string, which
    // callers leave out of their message.
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec) return {};
    return base::json_text(v, "error").value_or("");
}

}  // namespace

namespace detail {

/// Finished exchanges, handed from the outbound thread to the backend loop.
struct InboxState {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Result<ProviderUser>>> done;
};

/// The outbound loop and its HTTP client. The client is made, used and destroyed only on
/// the outbound thread.
struct GoogleOutbound {
    net::EventLoop loop;
    std::unique_ptr<net::HttpClient> http;
    std::thread thread;

    GoogleOutbound() {
        // The client is created by a task queued before the thread starts, so it exists before any
        // request task posted later runs.
        loop.post([this] { http = std::make_unique<net::HttpClient>(loop); });  // `this` outlives the loop thread
        thread = std::thread([this] { loop.run(); });
    }
    ~GoogleOutbound() {
        // Destroying the client on its own thread cancels what is in flight without callbacks.
        loop.post([this] {
            http.reset();
            loop.stop();
        });
        thread.join();
    }
};

}  // namespace detail

Result<ProviderUser> parse_userinfo(std::string_view body) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec || !v.is_object()) return fail("Google answered its userinfo request with something other than JSON");
    const auto text = [&](std::string_view key) { return base::json_text(v, key).value_or(""); };
    ProviderUser u{.id = text("sub"), .email = text("email"), .name = text("name"), .picture = text("picture")};
    // Either JSON true or the string "true" counts as verified; anything else, or no member at
    // all, leaves it false.
    if (const auto* ev = base::json_member(v, "email_verified"))
        u.email_verified = (ev->is_bool() && ev->as_bool()) || (ev->is_string() && ev->as_string() == "true");
    if (u.id.empty() || u.email.empty()) return fail("Google did not tell us the account's address");
    return u;
}

GoogleClient::GoogleClient(GoogleOptions options, base::Clock& loop_clock)
    : options_(std::move(options)), clock_(loop_clock), inbox_(std::make_shared<detail::InboxState>()) {}

GoogleClient::~GoogleClient() {
    // Cancelling the poll first keeps drain from running again on an object being destroyed;
    // callbacks still in waiting_ are dropped without running.
    poll_.cancel();
    outbound_.reset();  // joins the outbound thread before waiting_ and inbox_ go
}

std::string GoogleClient::authorization_url(const AuthorizationRequest& r) const {
    net::Fields q = {{"client_id", options_.client_id},
                     {"redirect_uri", r.redirect_uri},
                     {"response_type", "code"},
                     {"scope", std::string(scopes)},
                     {"state", r.state},
                     {"code_challenge", r.code_challenge},
                     {"code_challenge_method", "S256"}};
    // Only keys listed in passed_through are copied from extra; others are dropped, and a key
    // repeated in extra is added each time.
    for (const auto& [k, v] : r.extra)
        for (std::string_view allowed : passed_through)
            if (k == allowed) q.emplace_back(k, v);
    // An endpoint that already carries a query gets the fields appended with '&' instead of a
    // second '?'.
    const char joiner = options_.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
    return options_.authorization_endpoint + joiner + form_body(q);
}

void GoogleClient::fetch_user(CodeExchange exchange, Done done) {
    if (!outbound_) outbound_ = std::make_unique<detail::GoogleOutbound>();
    // Numbers start at 1 and only grow, so each exchange has its own key for matching its inbox
    // result to its callback.
    const std::uint64_t id = next_id_++;
    waiting_.emplace(id, std::move(done));
    // One timer serves all exchanges in flight: it starts only when none is running, drain cancels
    // it once waiting_ is empty, and the next fetch_user restarts it.
    if (!poll_.active())
        poll_ = clock_.call_every(inbox_poll_interval, [this] { drain(); });  // poll_ is cancelled before `this` goes

    // Everything below runs on the outbound thread and touches only what it captured.
    net::HttpClientRequest token_request{
        .method = "POST",
        .url = options_.token_endpoint,
        .headers = {{"content-type", "application/x-www-form-urlencoded"}, {"accept", "application/json"}},
        .body = form_body({{"grant_type", "authorization_code"},
                           {"code", exchange.code},
                           {"redirect_uri", exchange.redirect_uri},
                           {"client_id", options_.client_id},
                           {"client_secret", options_.client_secret},
                           {"code_verifier", exchange.verifier}}),
        .timeout = provider_timeout};
    auto* out = outbound_.get();
    // finish captures the shared inbox and the number by value, not this, so the outbound thread
    // writes only to the inbox and never to waiting_.
    auto finish = [inbox = inbox_, id](Result<ProviderUser> r) {
        std::lock_guard lock(inbox->mutex);
        inbox->done.emplace_back(id, std::move(r));
    };
    out->loop.post(
        [out, token_request = std::move(token_request), userinfo = options_.userinfo_endpoint, finish]() mutable {
            // `out` lives until its thread is joined, and this runs on that thread.
            out->http->request(std::move(token_request), [out, userinfo, finish](Result<net::HttpClientResponse> r) {
                // Each path through the two requests ends in exactly one finish: a transport
                // failure, a non-200 status, a missing access token, or the parsed userinfo.
                if (!r) return finish(fail("Cannot reach Google: " + r.error().message));
                if (r->status != 200) {
                    const std::string why = provider_error(r->body);
                    return finish(fail("Google refused the sign-in code (" + std::to_string(r->status) +
                                       (why.empty() ? "" : " " + why) + ")"));
                }
                boost::system::error_code ec;
                auto v = json::parse(r->body, ec);
                // A token answer that does not parse, or lacks a text access_token, is treated the
                // same as an empty token.
                const std::string access = ec ? std::string{} : base::json_text(v, "access_token").value_or("");
                if (access.empty()) return finish(fail("Google's token answer has no access token"));
                net::HttpClientRequest info{
                    .method = "GET",
                    .url = userinfo,
                    .headers = {{"authorization", "Bearer " + access}, {"accept", "application/json"}},
                    .timeout = provider_timeout};
                out->http->request(std::move(info), [finish](Result<net::HttpClientResponse> u) {
                    if (!u) return finish(fail("Cannot reach Google: " + u.error().message));
                    if (u->status != 200)
                        return finish(fail("Google refused the userinfo request (" + std::to_string(u->status) + ")"));
                    finish(parse_userinfo(u->body));
                });
            });
        });
}

void GoogleClient::drain() {
    std::vector<std::pair<std::uint64_t, Result<ProviderUser>>> done;
    {
        std::lock_guard lock(inbox_->mutex);
        // Swapping under the lock empties the inbox in one step, so callbacks run without holding
        // the mutex the outbound thread needs.
        done.swap(inbox_->done);
    }
    for (auto& [id, result] : done) {
        auto it = waiting_.find(id);
        // A result whose number is no longer waiting is skipped.
        if (it == waiting_.end()) continue;
        // The callback is moved out and erased before it runs, so a callback that starts another
        // fetch_user, and so changes waiting_, leaves no stale entry or iterator behind.
        Done callback = std::move(it->second);
        waiting_.erase(it);
        callback(std::move(result));
    }
    if (waiting_.empty()) poll_.cancel();
}

}  // namespace zv::backend
