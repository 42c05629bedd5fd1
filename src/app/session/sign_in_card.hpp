// The sign-in card: "Sign in with Google", then three tabs (Magic Link, Sign In, Sign Up)
// that share one e-mail and one password field, the input checks, a toast for every
// outcome, and the "Check your email" confirmation after a one-time link was sent. The
// page "/auth" shows it, and so does the sign-in guard in place of a page.
//
//   SignInCard card({.on_signed_in = [](View& v) { v.navigate("/"); }});
//   card.start(view);                       // in Page::start
//   Html html = card.render(view);          // in Page::render
//   if (card.on_action(view, name, form)) return;
#pragma once

#include "app/session/session_service.hpp"
#include "app/ui/toast.hpp"
#include "app/ui/view.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

/// A syntactically valid e-mail address: one "@", a name before it, a dotted domain after
/// it, no spaces.
[[nodiscard]] bool valid_email(std::string_view email);

enum class AuthRequest { magic_link, sign_in, sign_up, reset };

/// The toast that stops a request before anything is sent, or nothing when the input passes.
[[nodiscard]] std::optional<TitledToast> check_auth_input(AuthRequest request, std::string_view email,
                                                          std::string_view password);
/// The toast for a failed request, after the backend's error text.
[[nodiscard]] TitledToast auth_failure_toast(AuthRequest request, std::string_view message);
/// How to finish after a link was mailed ("Open the link on this computer", where the mail
/// was saved); empty when there is nothing to add to "Check your email".
[[nodiscard]] std::string link_sent_hint(const LinkSent& sent);

/// The card's panels and actions. Names of its actions start with "auth-".
class SignInCard {
public:
    struct Options {
        /// After a successful password sign-in or sign-up (the owner moves on).
        std::function<void(View&)> on_signed_in;
    };
    explicit SignInCard(Options options);

    void start(View& view);
    [[nodiscard]] Html render(View& view);
    /// Handles the card's actions; false for any other action.
    bool on_action(View& view, std::string_view name, const Form& form);

private:
    enum class Busy { none, google, magic_link, sign_in, sign_up, reset };
    [[nodiscard]] Html render_card(View& view);
    [[nodiscard]] Html render_google(View& view) const;
    [[nodiscard]] Html render_submit() const;
    [[nodiscard]] Html render_hint() const;
    void set_busy(View& view, Busy busy);
    void submit(View& view, AuthRequest request, std::string password);

    Options options_;
    std::string tab_ = "magic";
    std::string email_;
    std::optional<std::string> sent_to_;  ///< the confirmation view, after a one-time link was sent
    std::string hint_;                    ///< how to finish with the last mailed link
    std::string google_url_;              ///< in a browser: the provider address of this browser's flow
    Busy busy_ = Busy::none;
    base::Subscription session_sub_;
};

}  // namespace zv::app
