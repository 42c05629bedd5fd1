/*
 * Renders the sign-in screen as three refreshable panels (the card, the Google button and the
 * submit buttons) and turns their form posts into sign-in requests. start() registers the panel
 * renderers and a session subscription. on_action() routes each "auth-" action, records the email
 * and tab from the form, and hands the request to submit(), which checks the input with
 * check_auth_input before calling the session service or the backend. busy_ allows one request at
 * a time and shows as disabled buttons. Completions clear it, toast the outcome, and either switch
 * the card to its "check your email" face (sent_to_, hint_) or flash a welcome and call
 * on_signed_in.
 */
#include "app/session/sign_in_card.hpp"

#include "app/data/data_services.hpp"
#include "app/ui/document.hpp"
#include "app/session/flash.hpp"
#include "app/session/session_service.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace {

// The toast text in check_auth_input repeats this number as "6", so both change together.
constexpr std::size_t min_password_length = 6;

// Every error toast in this file is built here, with the destructive variant.
TitledToast destructive(std::string title, std::string description) {
    return {
        .title = std::move(title), .description = std::move(description), .variant = TitledToast::Variant::destructive};
}

// The Google mark shown on the Google button when no spinner takes its place; it is inserted as
// literal markup without escaping, so it must stay a constant.
Html google_mark() {
    return Html::trusted_literal(
        R"(<svg class="auth-google__mark" viewBox="0 0 24 24" aria-hidden="true">)"
        R"(<path fill="#4285F4" d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 )"
        R"(3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1z"/>)"
        R"(<path fill="#34A853" d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 )"
        R"(0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23z"/>)"
        R"(<path fill="#FBBC05" d="M5.84 14.09A6.6 6.6 0 0 1 5.5 12c0-.73.13-1.43.35-2.09V7.07H2.18A11 11 0 0 0 1 )"
        R"(12c0 1.78.43 3.45 1.18 4.93l3.66-2.84z"/>)"
        R"(<path fill="#EA4335" d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1A11 11 0 0 0 )"
        R"(2.18 7.07l3.66 2.84C6.71 7.31 9.14 5.38 12 5.38z"/>)"
        R"(</svg>)");
}

// The envelope shown on the card's "check your email" face.
Html mail_icon() {
    return Html::trusted_literal(
        R"(<svg class="auth-confirm__icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" )"
        R"(aria-hidden="true">)"
        R"(<rect x="2" y="4" width="20" height="16" rx="2"/><path d="m22 7-10 6L2 7"/></svg>)");
}

Html logo() {
    return el("img", {{"class", "auth-card__logo"}, {"src", Url::path("/assets/logo.svg")}, {"alt", "Zorvane"}});
}

// A form field's value, or an empty string when the form lacks it, so callers treat a missing
// field and an empty one alike.
std::string field_of(const Form& form, std::string_view name) { return net::field(form, name).value_or(""); }

}  // namespace

// A syntax check only: 1 to 254 characters, no blanks or control bytes, exactly one '@' that is
// not first, and a domain with a dot that is neither its first nor its last character.
bool valid_email(std::string_view email) {
    if (email.empty() || email.size() > 254) return false;
    // Bytes of 0x80 and above pass, so non-ASCII addresses are not rejected here.
    for (char c : email)
        if (base::is_blank(c) || static_cast<unsigned char>(c) < 0x20) return false;
    const auto at = email.find('@');
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = email.substr(at + 1);
    const auto dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 2 > domain.size()) return false;
    // The ".." test looks at the domain only; in the local part only a trailing dot is refused.
    if (domain.find("..") != std::string_view::npos || domain.front() == '-' || email.substr(0, at).ends_with('.'))
        return false;
    return true;
}

// The toast of the first failed check, or nothing when the request may go out. Magic link and
// reset need no password, so theirs is never looked at.
std::optional<TitledToast> check_auth_input(AuthRequest request, std::string_view email, std::string_view password) {
    // An empty email on reset gets its own toast, ahead of the generic "Invalid email" it would
    // otherwise hit.
    if (request == AuthRequest::reset && email.empty())
        return destructive("Email required", "Please enter your email address first.");
    if (!valid_email(email)) return destructive("Invalid email", "Please enter a valid email address.");
    const bool needs_password = request == AuthRequest::sign_in || request == AuthRequest::sign_up;
    if (needs_password && password.size() < min_password_length)
        return destructive("Invalid password", "Password must be at least 6 characters");
    return std::nullopt;
}

// Picks the toast for a backend error by substring of the backend's English message; a message
// that matches none of them shows under the generic title with its raw text.
TitledToast auth_failure_toast(AuthRequest request, std::string_view message) {
    const std::string text(message);
    switch (request) {
        case AuthRequest::magic_link:
            return destructive("Failed to send magic link", text);
        case AuthRequest::reset:
            return destructive("Failed to send reset email", text);
        case AuthRequest::sign_up:
            if (message.find("already registered") != std::string_view::npos)
                return destructive("Account exists", "This email is already registered. Try signing in instead.");
            return destructive("Sign up failed", text);
        case AuthRequest::sign_in:
            if (message.find("Invalid login credentials") != std::string_view::npos)
                return destructive("Invalid credentials", "The email or password you entered is incorrect.");
            if (message.find("Email not confirmed") != std::string_view::npos)
                return destructive("Email not confirmed", "Please check your email and confirm your account first.");
            return destructive("Sign in failed", text);
    }
    // Reached only when request holds none of the four named values.
    return destructive("Sign in failed", text);
}

// Both parts: "Open the link on this computer; the link was saved to <path>." Only the file: "The
// link was saved to <path>." Neither: empty, and render_hint then renders nothing.
std::string link_sent_hint(const LinkSent& sent) {
    std::string hint;
    if (sent.open_on_this_computer) hint = "Open the link on this computer";
    if (sent.saved_to)
        hint += (hint.empty() ? "The link was saved to " : "; the link was saved to ") + sent.saved_to->string();
    if (!hint.empty()) hint += ".";
    return hint;
}

SignInCard::SignInCard(Options options) : options_(std::move(options)) {}

void SignInCard::start(View& view) {
    // The renderers read this card, which lives as long as the page and so the view.
    view.panel("auth-card", [this, &view] { return render_card(view); });
    view.panel("auth-google", [this, &view] { return render_google(view); });
    view.panel("auth-submit", [this] { return render_submit(); });
    // An unknown availability compares unequal to false, so the link is made before the backend
    // has answered whether Google is offered.
    SessionService& session = view.app().session;
    // In a browser the Google button is a plain link to the provider, made here once per page
    // with this browser's flow, so that only this browser can take the code that comes back.
    if (!session.in_shell() && session.google_available() != false)
        google_url_ = session.google_browser_url(session.flow_owner(view.browser_id()));
    // The subscription is a member: it ends with the card, before the view goes.
    session_sub_ = session.on_change([this, &view] {
        // Makes the link late, once availability is known to be true and none was made at start;
        // an existing link is kept, as a browser reuses its one flow while it lasts.
        SessionService& s = view.app().session;
        if (!s.in_shell() && google_url_.empty() && s.google_available() == true)
            google_url_ = s.google_browser_url(s.flow_owner(view.browser_id()));
        view.refresh("auth-google");  // availability, or the window's sign-in waiting
    });
}

Html SignInCard::render(View& view) {
    return el("div", {{"class", "auth-screen"}}, view.render_panel("auth-card", {.class_name = "panel auth-card"}));
}

// A plain link in a browser when one can be given; otherwise a button that posts auth-google.
Html SignInCard::render_google(View& view) const {
    const bool busy = busy_ != Busy::none;
    const SessionService& session = view.app().session;
    // The spinner: while the window's sign-in waits for the system browser to come back (in a
    // browser the page script shows it, as the provider's page replaces this one).
    const bool google_running = busy_ == Busy::google || (session.in_shell() && session.google_pending());
    Html inner = google_running ? el("span", {{"class", "spinner"}, {"aria-hidden", "true"}}) : google_mark();
    // The link is offered only while idle; while any request runs, the disabled button takes its
    // place.
    if (!session.in_shell() && !busy && session.google_available() != false && !google_url_.empty()) {
        // In a browser the provider's page replaces this one and returns to our origin.
        return el("a",
                  {{"class", "btn auth-google"},
                   {"href", Url::checked(google_url_).value_or(Url::path("/auth"))},
                   {"hx-boost", "false"},
                   {"data-google-link", "1"},
                   {"data-testid", "google-sign-in"}},
                  inner, " Sign in with Google");
    }
    // In the window, and in a browser when Google is ruled out or no link was made; on_action then
    // starts the window's flow or reports that Google is not configured.
    return el("button",
              {{"type", "button"},
               {"class", "btn auth-google"},
               {"disabled", busy},
               {"hx-post", view_action_url(view.id(), "auth-google")},
               {"hx-swap", "none"},
               {"data-testid", "google-sign-in"}},
              inner, " Sign in with Google");
}

// An empty Html when there is no hint, so both faces of the card can place it unconditionally.
Html SignInCard::render_hint() const {
    if (hint_.empty()) return {};
    return el("p", {{"class", "auth-card__hint"}, {"data-testid", "auth-link-hint"}}, hint_);
}

// One submit button per tab, each tagged with its tab's class. All of them are disabled while any
// request runs; only the one whose Busy matches shows its working label, and during a reset all
// keep their idle labels.
Html SignInCard::render_submit() const {
    const bool busy = busy_ != Busy::none;
    auto button = [&](std::string_view tab, Busy mine, std::string_view idle, std::string_view working) {
        return el("button",
                  {{"type", "submit"},
                   {"class", "btn btn--primary auth-form__submit auth-when-" + std::string(tab)},
                   {"disabled", busy}},
                  busy_ == mine ? working : idle);
    };
    return button("magic", Busy::magic_link, "Send Magic Link", "Sending...") +
           button("signin", Busy::sign_in, "Sign In", "Signing in...") +
           button("signup", Busy::sign_up, "Create Account", "Creating account...");
}

// Once a magic link was sent, this face replaces the form until auth-different-email clears
// sent_to_.
Html SignInCard::render_card(View& view) {
    if (sent_to_) {
        return el("div", {{"class", "auth-confirm"}, {"data-testid", "magic-link-sent"}}, logo(), mail_icon(),
                  el("h2", {{"class", "auth-card__title"}}, "Check your email"),
                  el("p", {{"class", "muted"}}, "We've sent a magic link to ", el("strong", {}, *sent_to_),
                     ". Click the link in the email to sign in securely."),
                  render_hint(),
                  el("button",
                     {{"type", "button"},
                      {"class", "btn btn--outline"},
                      {"hx-post", view_action_url(view.id(), "auth-different-email")},
                      {"hx-swap", "none"}},
                     "Use a different email"),
                  el("p", {{"class", "muted auth-card__small"}},
                     "Didn't receive the email? Check your spam folder or try again."));
    }
    // Type "button", so switching tabs never submits the form; the selected tab follows tab_ as of
    // this render.
    auto tab = [&](std::string_view id, std::string_view label) {
        return el("button",
                  {{"type", "button"},
                   {"class", "tabs__tab"},
                   {"role", "tab"},
                   {"data-auth-tab", std::string(id)},
                   {"aria-selected", tab_ == id ? "true" : "false"}},
                  label);
    };
    // The placeholder and autocomplete follow tab_ as of the last render; the data-placeholder
    // attributes carry both texts.
    const std::string placeholder = tab_ == "signup" ? "Create a password (min 6 characters)" : "Enter your password";
    return el("div", {{"class", "auth-card__head"}}, logo(), el("h1", {{"class", "auth-card__title"}}, "Zorvane"),
              el("p", {{"class", "muted"}}, "Professional Market Intelligence Platform")) +
           view.render_panel("auth-google", {.class_name = "panel auth-card__google"}) +
           el("div", {{"class", "auth-rule"}}, el("span", {}, "Or continue with")) +
           el("form",
              {{"id", "auth-form"},
               {"class", "auth-form"},
               {"data-tab", tab_},
               {"hx-post", view_action_url(view.id(), "auth-submit")},
               {"hx-swap", "none"},
               {"novalidate", true}},
              el("div", {{"class", "tabs__list auth-form__tabs"}, {"role", "tablist"}}, tab("magic", "Magic Link"),
                 tab("signin", "Sign In"), tab("signup", "Sign Up")),
              el("input", {{"type", "hidden"}, {"name", "tab"}, {"value", tab_}}),
              el("label", {{"class", "auth-form__label"}, {"for", "auth-email"}}, "Email"),
              el("input", {{"id", "auth-email"},
                           {"class", "input"},
                           {"type", "email"},
                           {"name", "email"},
                           {"autocomplete", "email"},
                           {"placeholder", "Enter your email"},
                           {"autofocus", true},
                           {"value", email_}}),
              el("div", {{"class", "auth-when-signin auth-when-signup"}},
                 el("label", {{"class", "auth-form__label"}, {"for", "auth-password"}}, "Password"),
                 el("input", {{"id", "auth-password"},
                              {"class", "input"},
                              {"type", "password"},
                              {"name", "password"},
                              {"autocomplete", tab_ == "signup" ? "new-password" : "current-password"},
                              {"placeholder", placeholder},
                              {"data-placeholder-signin", "Enter your password"},
                              {"data-placeholder-signup", "Create a password (min 6 characters)"}})),
              el("p", {{"class", "muted auth-card__small auth-when-magic"}},
                 "We'll email you a secure link to sign in instantly. No password needed."),
              view.render_panel("auth-submit", {.class_name = "panel auth-form__actions"}),
              el("button",
                 {{"type", "button"},
                  {"class", "btn btn--ghost btn--sm auth-when-signin auth-form__forgot"},
                  {"hx-post", view_action_url(view.id(), "auth-forgot")},
                  {"hx-swap", "none"}},
                 "Forgot your password?"),
              el("p", {{"class", "muted auth-card__small auth-when-signup"}},
                 "By signing up, you agree to our Terms of Service and Privacy Policy."),
              render_hint());
}

// Refreshes the two panels that show busy state; the card itself is not re-rendered.
void SignInCard::set_busy(View& view, Busy busy) {
    busy_ = busy;
    view.refresh("auth-google");
    view.refresh("auth-submit");
}

// False for names that are not this card's, so another handler can take them; every "auth-" name
// counts as handled.
bool SignInCard::on_action(View& view, std::string_view name, const Form& form) {
    if (!name.starts_with("auth-")) return false;
    // Allowed even while busy: it only changes what the card shows.
    if (name == "auth-different-email") {
        sent_to_.reset();
        tab_ = "magic";
        view.refresh("auth-card");
        return true;
    }
    // A post that arrives while busy is claimed but dropped.
    if (busy_ != Busy::none) return true;  // one request at a time, as the disabled buttons say
    if (name == "auth-google") {
        SessionService& session = view.app().session;
        // In a browser this button only stands in when the backend offers no Google sign-in.
        auto started = session.in_shell() ? session.start_google_in_shell()
                                          : Result<void>(fail("Google sign-in is not configured"));
        if (!started) {
            log::error("Google login error: {}", started.error().message);
            view.toast(destructive("Google sign-in failed", started.error().message));
        }
        view.refresh("auth-google");
        return true;
    }
    // The trimmed email is kept before it is checked, so a re-rendered form still shows it.
    email_ = std::string(base::trim(field_of(form, "email")));
    const std::string tab = field_of(form, "tab");
    // The hidden "tab" input brings the tab back; any other value keeps the previous tab_.
    if (tab == "magic" || tab == "signin" || tab == "signup") tab_ = tab;
    if (name == "auth-forgot") {
        // Uses the email field only; the password is left empty because a reset needs none.
        submit(view, AuthRequest::reset, {});
        return true;
    }
    if (name == "auth-submit") {
        // Any tab but signin or signup sends a magic link.
        const AuthRequest request = tab_ == "signin"   ? AuthRequest::sign_in
                                    : tab_ == "signup" ? AuthRequest::sign_up
                                                       : AuthRequest::magic_link;
        submit(view, request, field_of(form, "password"));
        return true;
    }
    // Unknown "auth-" names are claimed and ignored.
    return true;
}

void SignInCard::submit(View& view, AuthRequest request, std::string password) {
    if (auto stop = check_auth_input(request, email_, password)) {
        view.toast(*stop);
        return;
    }
    SessionService& session = view.app().session;
    BackendClient& backend = view.app().data.backend();
    // The browser, or inside the desktop window the window: mailed links can be finished only
    // there.
    const std::string owner = session.flow_owner(view.browser_id());
    // Completions are guarded: they do nothing once the view (and with it this card) is gone.
    switch (request) {
        case AuthRequest::magic_link:
            set_busy(view, Busy::magic_link);
            session.send_magic_link(owner, email_, view.guard([this, &view](Result<LinkSent> r) {
                set_busy(view, Busy::none);
                if (!r) return view.toast(auth_failure_toast(AuthRequest::magic_link, r.error().message));
                view.toast(TitledToast{.title = "Magic link sent!",
                                       .description = "Check your email for a secure login link."});
                // Switches the card to its "check your email" face on the next refresh.
                sent_to_ = email_;
                hint_ = link_sent_hint(*r);
                view.refresh("auth-card");
            }));
            return;
        case AuthRequest::reset:
            set_busy(view, Busy::reset);
            session.send_password_reset(owner, email_, view.guard([this, &view](Result<LinkSent> r) {
                set_busy(view, Busy::none);
                if (!r) return view.toast(auth_failure_toast(AuthRequest::reset, r.error().message));
                view.toast(TitledToast{.title = "Reset email sent!",
                                       .description = "Check your email for a password reset link."});
                hint_ = link_sent_hint(*r);
                // A reset stays on the form; the card is refreshed only when there is a hint to
                // show.
                if (!hint_.empty()) view.refresh("auth-card");
            }));
            return;
        case AuthRequest::sign_in:
            set_busy(view, Busy::sign_in);
            // Password sign-in goes straight to the backend client; SessionService sees the new
            // session through the client's session.
            backend.sign_in_with_password(email_, password, view.guard([this, &view](Result<Session> r) {
                set_busy(view, Busy::none);
                if (!r) return view.toast(auth_failure_toast(AuthRequest::sign_in, r.error().message));
                flash(view,
                      TitledToast{.title = "Welcome back!", .description = "You've been signed in successfully."});
                // Without on_signed_in, the card stays where it is after the flash.
                if (options_.on_signed_in) options_.on_signed_in(view);
            }));
            return;
        case AuthRequest::sign_up:
            set_busy(view, Busy::sign_up);
            session.sign_up(owner, email_, password, view.guard([this, &view](Result<Session> r) {
                set_busy(view, Busy::none);
                // Tested before the general failure: "confirmation_sent" means the mail went out
                // and the account waits for confirmation.
                if (!r && r.error().code == "confirmation_sent")
                    return view.toast(TitledToast{
                        .title = "Check your email",
                        .description = "We've sent you a confirmation link to complete your registration."});
                if (!r) return view.toast(auth_failure_toast(AuthRequest::sign_up, r.error().message));
                // The backend signed the new account in at once: the user moves on, signed in.
                flash(view,
                      TitledToast{.title = "Account created", .description = "Welcome to Zorvane! You're signed in."});
                if (options_.on_signed_in) options_.on_signed_in(view);
            }));
            return;
    }
}

}  // namespace zv::app
