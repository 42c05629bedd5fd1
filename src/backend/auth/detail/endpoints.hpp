// The account service's endpoints, one group per file: passwords (sign-up, password
// sign-in), tokens (the token grants), e-mail links (one-time links, verification,
// recovery), Google sign-in, and the signed-in user. The service routes to them. Inside the
// auth component only.
#pragma once

#include "backend/auth/detail/accounts.hpp"
#include "backend/auth/google.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zv::backend::auth {

/// POST signup, and the password grant: the requests that hash or check a password.
class Passwords {
public:
    explicit Passwords(Accounts& accounts) : a_(accounts) {}
    Answer sign_up(const net::HttpRequest& r, net::Exchange& ex);
    Answer password_grant(const json::object& body, net::Exchange& ex);

private:
    net::HttpResponse create_account(const net::HttpRequest& r, const std::string& email,
                                     const Result<std::string>& hash, const std::optional<json::object>& data,
                                     const Challenge& challenge, const std::string& redirect);
    net::HttpResponse finish_password_grant(bool ok, const std::string& email, std::optional<UserRow> user,
                                            int failures, std::int64_t now, std::int64_t window_start);
    /// A hash of a random password, so an unknown address costs the same as a wrong password.
    const std::string& dummy_hash();

    Accounts& a_;
    std::string dummy_hash_;
};

/// POST token: the password, refresh-token and PKCE grants.
class Tokens {
public:
    Tokens(Accounts& accounts, Passwords& passwords) : a_(accounts), passwords_(passwords) {}
    Answer token(const net::HttpRequest& r, net::Exchange& ex);

private:
    net::HttpResponse refresh_grant(const json::object& body);
    net::HttpResponse pkce_grant(const json::object& body);

    Accounts& a_;
    Passwords& passwords_;
};

/// One-time e-mail links: POST otp (magiclink), GET verify (the mailed link), POST verify
/// (a token typed in), POST recover.
class EmailLinks {
public:
    explicit EmailLinks(Accounts& accounts) : a_(accounts) {}
    net::HttpResponse otp(const net::HttpRequest& r);
    net::HttpResponse verify_link(const net::HttpRequest& r);
    net::HttpResponse verify_token(const net::HttpRequest& r);
    net::HttpResponse recover(const net::HttpRequest& r);

private:
    /// Takes a mailed token and confirms the address it was sent to. nullopt: unusable.
    Result<std::optional<std::pair<UserRow, OneTimeToken>>> take_link(std::string_view token, std::string_view type,
                                                                      std::string_view email = {});

    Accounts& a_;
};

/// Google sign-in: GET authorize sends the browser to Google, GET callback finishes.
class GoogleSignIn {
public:
    explicit GoogleSignIn(Accounts& accounts);
    [[nodiscard]] bool configured() const { return google_ != nullptr; }
    net::HttpResponse authorize(const net::HttpRequest& r);
    /// Answers after a round trip to Google.
    void callback(const net::HttpRequest& r, net::Exchange ex);

private:
    net::HttpResponse finish(const OAuthState& flow, const Result<ProviderUser>& person);

    Accounts& a_;
    std::unique_ptr<GoogleClient> google_;
};

/// The signed-in user: GET and PUT user, POST logout.
class UserEndpoints {
public:
    explicit UserEndpoints(Accounts& accounts) : a_(accounts) {}
    net::HttpResponse get_user(const net::HttpRequest& r, const Caller& caller);
    Answer update_user(const net::HttpRequest& r, const Caller& caller, net::Exchange& ex);
    net::HttpResponse logout(const net::HttpRequest& r, const Caller& caller);

private:
    net::HttpResponse change_user_data(UserRow user, const std::optional<json::object>& data);

    Accounts& a_;
};

}  // namespace zv::backend::auth
