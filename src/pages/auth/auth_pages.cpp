/*
 * Builds the sign-in and password-reset pages, plus the password check and reset card they share.
 * Each page subscribes in start() to session changes and to sign-ins finished in another window.
 * The subscriptions are members, so they end with the page. The sign-in page either redirects a
 * signed-in user or shows its card, then moves to the target once the session is authenticated,
 * with a flag keeping it to one navigation. The reset page moves between checking, valid, updated
 * and invalid, redrawing its card panel on each change.
 */
#include "pages/auth/auth_pages.hpp"

#include "app/data/data_services.hpp"
#include "app/backend_client.hpp"
#include "app/ui/document.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/layout.hpp"
#include "app/frame/navigation.hpp"
#include "app/session/address_sign_in.hpp"
#include "app/session/flash.hpp"
#include "app/session/session_service.hpp"
#include "app/session/sign_in_card.hpp"
#include "app/ui/view.hpp"

#include <boost/json.hpp>

namespace zv::pages::auth {

using app::el;
using app::Html;
using app::TitledToast;
using app::Url;
using app::View;

namespace {

// Enforced by check_new_password. Its message text repeats the number 6, so the two must change
// together.
constexpr std::size_t min_password_length = 6;

// Every failure toast on these pages goes through here with the destructive variant.
TitledToast destructive(std::string title, std::string description) {
    return {
        .title = std::move(title), .description = std::move(description), .variant = TitledToast::Variant::destructive};
}

Html logo() {
    return el("img", {{"class", "auth-card__logo"}, {"src", Url::path("/assets/logo.svg")}, {"alt", "Zorvane"}});
}

/// "/auth": the card, or a spinner on the way to the target.
class AuthPage final : public app::Page {
public:
    // self_ is this page's own address carrying the same from parameter, encoded again, so
    // navigating to it reloads the card with the same target. target_ is auth_target's reading of
    // the raw parameter.
    explicit AuthPage(const app::RouteMatch& m)
        : target_(app::auth_target(m.query_param("from"))),
          self_(m.query_param("from") ? "/auth?from=" + net::url_encode(*m.query_param("from"))
                                      : std::string("/auth")) {}

    // While the session is still loading, no redirect is set; the on_change handler below goes to
    // the target once the session turns authenticated.
    void start(View& view) override {
        app::SessionService& s = view.app().session;
        // A signed-in user goes straight to the target.
        if (!s.loading() && s.is_authenticated()) {
            redirect_ = target_;
            return;
        }
        app::show_flashed(view);
        app::add_public_banner(view);
        card_.start(view);
        // Subscriptions are members of this page and end with it.
        window_sub_ = app::follow_window_sign_ins(view, [this, &view](const Result<app::SignInFlow>& r) {
            // Setting navigating_ makes any later go() on this page return early while
            // land_after_sign_in moves on.
            if (r) navigating_ = true;
            app::land_after_sign_in(view, r);
        });
        // was_loading is captured by value and the lambda is mutable, so only the first change
        // from loading to not loading reloads self_.
        sub_ = s.on_change([this, &view, was_loading = s.loading()]() mutable {
            view.refresh("frame-banner");
            const app::SessionService& session = view.app().session;
            // A sign-in of the window that is finishing moves on by itself.
            if (session.is_authenticated() && !session.window_sign_in_running()) return go(view);
            // The first session check ended signed out: show the card.
            if (was_loading && !session.loading()) {
                // Cleared so later changes do not reload again. navigating_ set on the next line
                // also makes later go() calls on this instance return early.
                was_loading = false;
                navigating_ = true;
                view.navigate(self_);
            }
        });
    }

    Html render(View& view) override {
        // While the first session check runs, only a loading screen is shown. The reload to self_
        // in start() then renders the card.
        if (view.app().session.loading()) return app::render_loading_screen();
        return app::render_public_banner_panel(view) +
               el("main", {{"id", "main"}, {"class", "auth-page"}}, card_.render(view));
    }

    std::string title() const override { return "Sign In - Zorvane"; }
    std::optional<std::string> redirect() const override { return redirect_; }

    // Banner actions come first, then the address-fragment report; any other name goes to the
    // sign-in card.
    void on_action(View& view, std::string_view name, const app::Form& form) override {
        if (app::public_banner_action(view, name)) return;
        if (name == app::session_fragment_action) {
            // Only logged here: no sign-in returns to "/auth".
            (void)app::take_address_fragment(view, net::field(form, "fragment").value_or(""),
                                             [&view](Result<app::SignInFlow> r) { app::land_after_sign_in(view, r); });
            return;
        }
        card_.on_action(view, name, form);
    }

private:
    // Navigates at most once per page instance, and not at all once navigating_ was set by a
    // window sign-in or the reload to self_.
    void go(View& view) {
        if (navigating_) return;
        navigating_ = true;
        view.navigate(target_);
    }

    std::string target_;
    std::string self_;
    std::optional<std::string> redirect_;
    // The card's callback reads this page, which outlives the card (a member of it).
    app::SignInCard card_{app::SignInCard::Options{.on_signed_in = [this](View& v) { go(v); }}};
    base::Subscription sub_;
    base::Subscription window_sub_;
    bool navigating_ = false;
};

/// "/reset-password".
class ResetPasswordPage final : public app::Page {
public:
    // Ordering matters: state_ is settled before the panel renderer and subscriptions are
    // registered, so the first render already reflects a known recovery.
    void start(View& view) override {
        app::SessionService& s = view.app().session;
        // A recovery the session service already reported makes the visit valid at once; a
        // reset link of this browser coming back with its code is finished now; otherwise the
        // page script reports the address fragment (or that there is none).
        if (s.recovery()) state_ = ResetState::valid;
        // Only while still checking. finishing_ records whether an address sign-in was started;
        // take_up reads it to ignore the page script's fragment report.
        if (state_ == ResetState::checking)
            finishing_ =
                app::finish_address_sign_in(view, [this, &view](Result<app::SignInFlow> r) { finished(view, r); });
        app::add_public_banner(view);
        // The renderer reads this page, which lives as long as the view.
        view.panel("reset-card", [this, &view] {
            // Evaluated again on each refresh of reset-card, so a state change needs only a
            // refresh to redraw. busy_ disables the submit button.
            return render_reset_card(state_, app::view_action_url(view.id(), "reset-update").str(), busy_);
        });
        // Subscriptions are members of this page and end with it.
        window_sub_ = app::follow_window_sign_ins(
            view, [&view](const Result<app::SignInFlow>& r) { app::land_after_sign_in(view, r); });
        // A recovery reported later turns checking or invalid into valid, but never leaves
        // updated, so a finished reset does not show the form again.
        sub_ = s.on_change([this, &view] {
            view.refresh("frame-banner");
            if (view.app().session.recovery() && state_ != ResetState::updated && state_ != ResetState::valid) {
                state_ = ResetState::valid;
                view.refresh("reset-card");
            }
        });
    }

    Html render(View& view) override {
        return app::render_public_banner_panel(view) +
               el("main", {{"id", "main"}, {"class", "auth-page"}},
                  el("div", {{"class", "auth-screen"}},
                     view.render_panel("reset-card", {.class_name = "panel auth-card"})));
    }

    std::string title() const override { return "Reset Password - Zorvane"; }

    // Action names other than these three are ignored.
    void on_action(View& view, std::string_view name, const app::Form& form) override {
        if (app::public_banner_action(view, name)) return;
        if (name == app::session_fragment_action) return take_up(view, net::field(form, "fragment").value_or(""));
        if (name == "reset-update")
            return update(view, net::field(form, "password").value_or(""), net::field(form, "confirm").value_or(""));
    }

private:
    // The page script's word on the address fragment: a failure the backend sent back for
    // this browser's reset link, or nothing usable (tokens never are).
    void take_up(View& view, const std::string& fragment) {
        // Ignored once the state is decided or while an exchange runs, so the fragment can move
        // the page out of checking only once.
        if (state_ != ResetState::checking || finishing_) return;
        finishing_ =
            app::take_address_fragment(view, fragment, [this, &view](Result<app::SignInFlow> r) { finished(view, r); });
        // A started exchange reports through finished(). Otherwise the fragment held nothing
        // usable and the link is shown as invalid.
        if (finishing_) return;
        state_ = ResetState::invalid;
        view.refresh("reset-card");
    }

    // The reset link's code was exchanged (or refused): the form, with the code gone from the
    // address, or the invalid link and why.
    void finished(View& view, const Result<app::SignInFlow>& r) {
        finishing_ = false;
        // State is set and the card redrawn before navigating, replacing the current history entry
        // with the bare path.
        if (r && *r == app::SignInFlow::recovery) {
            state_ = ResetState::valid;
            view.refresh("reset-card");
            return view.navigate("/reset-password", View::History::replace);
        }
        if (r) return app::land_after_sign_in(view, r);  // not a reset link: signed in all the same
        state_ = ResetState::invalid;
        view.refresh("reset-card");
        // The toast carries the error message from the failed exchange.
        view.toast(destructive("Reset failed", r.error().message));
    }

    void update(View& view, const std::string& password, const std::string& confirm) {
        // Blocks double submits: busy_ stays true until the update_user callback runs.
        if (state_ != ResetState::valid || busy_) return;
        // A failed check only shows its toast; nothing is sent and the state is unchanged.
        if (auto stop = check_new_password(password, confirm)) return view.toast(*stop);
        busy_ = true;
        view.refresh("reset-card");
        // The result clears busy_ either way. Only success moves to updated; a failure leaves the
        // form valid for another try.
        view.app().data.backend().update_user(
            boost::json::object{{"password", password}}, view.guard([this, &view](Result<app::AuthUser> r) {
                busy_ = false;
                if (!r) {
                    view.refresh("reset-card");
                    return view.toast(destructive("Reset failed", r.error().message));
                }
                state_ = ResetState::updated;
                view.refresh("reset-card");
                view.toast(TitledToast{.title = "Password updated!",
                                       .description = "Your password has been reset successfully."});
            }));
    }

    // checking until the address is resolved; valid shows the form; updated is never left. Invalid
    // can still turn valid through a later recovery.
    ResetState state_ = ResetState::checking;
    bool busy_ = false;
    // True while an address sign-in started by start() or take_up is pending.
    bool finishing_ = false;
    base::Subscription sub_;
    base::Subscription window_sub_;
};

}  // namespace

// Length is checked first and counts bytes, so "abc" against "abd" reports too short rather than a
// mismatch.
std::optional<TitledToast> check_new_password(std::string_view password, std::string_view confirm) {
    if (password.size() < min_password_length)
        return destructive("Password too short", "Must be at least 6 characters.");
    if (password != confirm) return destructive("Passwords don't match", "Please make sure both passwords match.");
    return std::nullopt;
}

// Each state yields one card. invalid breaks out of the switch to the invalid-link card below.
Html render_reset_card(ResetState state, std::string_view action_url, bool busy) {
    switch (state) {
        case ResetState::checking:
            return el("div", {{"class", "auth-confirm"}, {"data-reset-check", "1"}}, logo(),
                      el("span", {{"class", "spinner spinner--lg"}}),
                      el("p", {{"class", "muted"}}, "Checking your reset link..."));
        // The field names password and confirm are the ones on_action reads. novalidate turns off
        // the browser's own form checks, leaving them to check_new_password.
        case ResetState::valid:
            return el("div", {{"class", "auth-card__head"}}, logo(),
                      el("h1", {{"class", "auth-card__title"}}, "Set New Password"),
                      el("p", {{"class", "muted"}}, "Enter your new password below.")) +
                   el("form",
                      {{"class", "auth-form"},
                       {"hx-post", std::string(action_url)},
                       {"hx-swap", "none"},
                       {"novalidate", true}},
                      el("label", {{"class", "auth-form__label"}, {"for", "reset-password"}}, "New Password"),
                      el("input", {{"id", "reset-password"},
                                   {"class", "input"},
                                   {"type", "password"},
                                   {"name", "password"},
                                   {"autocomplete", "new-password"},
                                   {"placeholder", "Enter new password (min 6 characters)"}}),
                      el("label", {{"class", "auth-form__label"}, {"for", "reset-confirm"}}, "Confirm Password"),
                      el("input", {{"id", "reset-confirm"},
                                   {"class", "input"},
                                   {"type", "password"},
                                   {"name", "confirm"},
                                   {"autocomplete", "new-password"},
                                   {"placeholder", "Confirm new password"}}),
                      el("button",
                         {{"type", "submit"}, {"class", "btn btn--primary auth-form__submit"}, {"disabled", busy}},
                         busy ? "Updating..." : "Update Password"));
        case ResetState::updated:
            return el(
                "div", {{"class", "auth-confirm"}}, logo(),
                el("h1", {{"class", "auth-card__title"}}, "Password Updated"),
                el("p", {{"class", "muted"}}, "Your password has been successfully reset."),
                el("a",
                   {{"class", "btn btn--primary"}, {"href", Url::path("/")}, {"hx-swap", "innerHTML show:window:top"}},
                   "Go to Dashboard"));
        // Falls through to the return below, which also covers any value outside the listed
        // states.
        case ResetState::invalid:
            break;
    }
    return el(
        "div", {{"class", "auth-confirm"}}, logo(), el("h1", {{"class", "auth-card__title"}}, "Invalid Reset Link"),
        el("p", {{"class", "muted"}}, "This link is invalid or has expired. Please request a new password reset."),
        el("a", {{"class", "btn btn--primary"}, {"href", Url::path("/auth")}, {"hx-swap", "innerHTML show:window:top"}},
           "Back to Sign In"));
}

std::unique_ptr<app::Page> make_auth_page(const app::RouteMatch& match) { return std::make_unique<AuthPage>(match); }
// The route match is unused; the page's state comes from the session and the address.
std::unique_ptr<app::Page> make_reset_password_page(const app::RouteMatch&) {
    return std::make_unique<ResetPasswordPage>();
}

}  // namespace zv::pages::auth
