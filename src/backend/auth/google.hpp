// Google sign-in for the account service: the provider's authorization address, and the
// exchange of the code that comes back for the person's verified address and name.
// The exchange runs on a small outbound loop of its own (the backend loop is not reachable
// from here), and its result comes back to the backend loop through a polled inbox, so the
// caller's callback always runs on the backend loop.
//
//   GoogleClient google(*options.google, ctx.clock);
//   std::string to = google.authorization_url({.state = s, .code_challenge = c, .redirect_uri = cb});
//   google.fetch_user({.code = code, .verifier = v, .redirect_uri = cb}, [](Result<ProviderUser> u) { ... });
#pragma once

#include "backend/service.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zv::backend {

/// The person behind a provider sign-in, as the provider's userinfo answer describes them.
struct ProviderUser {
    std::string id;  ///< the provider's stable subject id
    std::string email;
    bool email_verified = false;
    std::string name;
    std::string picture;
};

struct AuthorizationRequest {
    std::string state;
    std::string code_challenge;  ///< S256 challenge of our verifier
    std::string redirect_uri;
    net::Fields extra;  ///< passed through: access_type, prompt, login_hint
};

struct CodeExchange {
    std::string code;
    std::string verifier;
    std::string redirect_uri;
};

namespace detail {
struct GoogleOutbound;
struct InboxState;
}  // namespace detail

class GoogleClient {
public:
    using Done = std::function<void(Result<ProviderUser>)>;

    /// `loop_clock` is the backend loop's clock; callbacks run from its timers.
    GoogleClient(GoogleOptions options, base::Clock& loop_clock);
    /// Cancels exchanges in flight; their callbacks are dropped without running.
    ~GoogleClient();
    GoogleClient(const GoogleClient&) = delete;
    GoogleClient& operator=(const GoogleClient&) = delete;

    [[nodiscard]] std::string authorization_url(const AuthorizationRequest& request) const;
    /// Exchanges the code at the token endpoint and reads the userinfo endpoint; `done`
    /// runs later on the backend loop with the person or the reason there is none.
    void fetch_user(CodeExchange exchange, Done done);

private:
    void drain();

    GoogleOptions options_;
    base::Clock& clock_;
    std::shared_ptr<detail::InboxState> inbox_;
    std::map<std::uint64_t, Done> waiting_;  // by request number; backend loop only
    std::uint64_t next_id_ = 1;
    base::Timer poll_;
    std::unique_ptr<detail::GoogleOutbound> outbound_;  // started on first use
};

/// Reads a userinfo answer; errors when it has no subject or no address.
[[nodiscard]] Result<ProviderUser> parse_userinfo(std::string_view body);

}  // namespace zv::backend
