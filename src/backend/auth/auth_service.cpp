/*
 * Builds the auth/v1 service: one Accounts and five endpoint groups built on it, with each request
 * routed by the path left after the mount prefix and by its HTTP method. A GET callback gets the
 * exchange itself, because it answers after a round trip to Google. Every other request goes
 * through route, which returns nullopt when an endpoint has taken the exchange to answer later.
 */
#include "backend/auth/auth.hpp"

#include "backend/auth/detail/accounts.hpp"
#include "backend/auth/detail/endpoints.hpp"

#include <boost/json.hpp>

namespace zv::backend {

namespace {

using namespace auth;

class AuthService final : public Service {
public:
    // Members initialise in declaration order, so accounts_ exists before every group binds to it,
    // and passwords_ exists before tokens_, which hands the password grant to it.
    explicit AuthService(BackendContext& ctx)
        : accounts_(ctx),
          passwords_(accounts_),
          tokens_(accounts_, passwords_),
          links_(accounts_),
          google_(accounts_),
          user_(accounts_) {}

    void handle(const net::HttpRequest& r, std::string_view rest, const Caller& caller, net::Exchange ex) override {
        // The Google callback answers after a round trip to Google; everything else at once.
        if (rest == "callback" && r.method == "GET") return google_.callback(r, std::move(ex));
        // Requests that hash or check a password answer later, from off the loop.
        if (auto answer = route(r, rest, caller, ex)) ex.respond(std::move(*answer));
    }

private:
    // ex is passed by reference so sign-up, the token grants and user updates can move it into
    // answer_off_loop and return nullopt; the other branches leave it untouched.
    Answer route(const net::HttpRequest& r, std::string_view rest, const Caller& caller, net::Exchange& ex) {
        const std::string& m = r.method;
        if (rest == "signup") return m == "POST" ? passwords_.sign_up(r, ex) : wrong_method();
        if (rest == "token") return m == "POST" ? tokens_.token(r, ex) : wrong_method();
        if (rest == "otp" || rest == "magiclink") return m == "POST" ? links_.otp(r) : wrong_method();
        if (rest == "verify")
            return m == "GET" ? links_.verify_link(r) : m == "POST" ? links_.verify_token(r) : wrong_method();
        if (rest == "recover") return m == "POST" ? links_.recover(r) : wrong_method();
        if (rest == "user")
            return m == "GET"   ? user_.get_user(r, caller)
                   : m == "PUT" ? user_.update_user(r, caller, ex)
                                : wrong_method();
        if (rest == "logout") return m == "POST" ? user_.logout(r, caller) : wrong_method();
        if (rest == "authorize") return m == "GET" ? google_.authorize(r) : wrong_method();
        if (rest == "settings") return m == "GET" ? settings() : wrong_method();
        // Only non-GET callbacks get here, since handle took GET, so they get 405 rather than the
        // 404 below.
        if (rest == "callback") return wrong_method();
        return auth_error(404, "not_found", "Not found: /auth/v1/" + std::string(rest));
    }

    static net::HttpResponse wrong_method() { return auth_error(405, "method_not_allowed", "Method not allowed"); }

    net::HttpResponse settings() const {
        return json_response(200,
                             json::object{{"external", json::object{{"email", true}, {"google", google_.configured()}}},
                                          {"disable_signup", false},
                                          {"mailer_autoconfirm", !accounts_.ctx().options.confirm_email}});
    }

    // Declared first, so it goes last: the endpoints hold it.
    Accounts accounts_;
    Passwords passwords_;
    Tokens tokens_;
    EmailLinks links_;
    GoogleSignIn google_;
    UserEndpoints user_;
};

}  // namespace

std::unique_ptr<Service> make_auth_service(BackendContext& ctx) { return std::make_unique<AuthService>(ctx); }

}  // namespace zv::backend
