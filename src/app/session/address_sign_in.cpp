#include "app/session/address_sign_in.hpp"

#include "base/log.hpp"

namespace zv::app {

std::string_view landing_path(SignInFlow kind) { return kind == SignInFlow::recovery ? "/reset-password" : "/"; }

bool finish_address_sign_in(View& view, SignInDone done) {
    SessionService& session = view.app().session;
    const SignInReturn r = read_sign_in_return(view.route().query, {});
    if (r.flow.empty() || !r.answers()) return false;
    session.finish_sign_in(session.flow_owner(view.browser_id()), r, view.guard(std::move(done)));
    return true;
}

bool take_address_fragment(View& view, std::string_view fragment, SignInDone done) {
    SessionService& session = view.app().session;
    SignInReturn r = read_sign_in_return(view.route().query, fragment);
    // Tokens say nothing about who asked for them: a page of another site may have sent the
    // browser here with someone else's.
    if (r.tokens)
        log::warn("[Auth] Ignored a session in the page address: only a code for a sign-in started here is taken");
    r.code.clear();  // a code in the query was taken when the page started
    if (r.flow.empty() || r.error_code.empty()) return false;
    session.finish_sign_in(session.flow_owner(view.browser_id()), r, view.guard(std::move(done)));
    return true;
}

void land_after_sign_in(View& view, const Result<SignInFlow>& result) {
    if (!result) {
        view.toast(TitledToast{.title = "Sign in failed",
                               .description = result.error().message,
                               .variant = TitledToast::Variant::destructive});
        return;
    }
    view.navigate(std::string(landing_path(*result)), View::History::replace);
}

base::Subscription follow_window_sign_ins(View& view, std::function<void(const Result<SignInFlow>&)> on_done) {
    SessionService& session = view.app().session;
    if (!session.in_shell()) return {};
    return session.on_window_sign_in(std::move(on_done));
}

}  // namespace zv::app
