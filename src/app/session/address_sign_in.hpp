// Sign-ins that come back in a page's address. A mailed link or a browser's Google sign-in
// returns to "/" or "/reset-password" with "?flow=...&code=..." (or with the backend's error
// in the query or fragment); the page finishes it for its browser and moves on. The page
// script reports the address fragment, whose tokens are never taken up. In the desktop
// window the sign-ins come back through the session service instead, and every page of the
// window follows them.
//
//   if (finish_address_sign_in(view, [this, &view](Result<SignInFlow> r) { land(view, r); })) waiting_ = true;
//   window_sub_ = follow_window_sign_ins(view, [this, &view](const Result<SignInFlow>& r) { land(view, r); });
#pragma once

#include "app/session/session_service.hpp"
#include "app/ui/view.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace zv::app {

/// Where a finished sign-in lands: "/reset-password" after a reset link, else "/".
[[nodiscard]] std::string_view landing_path(SignInFlow kind);

using SignInDone = std::function<void(Result<SignInFlow>)>;

/// When the view's address brings a sign-in back (a code or an error for a flow), starts
/// finishing it for the view's browser and answers true; `done` then runs (guarded by the
/// view) with the flow's kind or the text to show.
bool finish_address_sign_in(View& view, SignInDone done);
/// The page script's report of the address fragment. Tokens in it are ignored and logged
/// without their contents; a failure the backend sent for a flow named in the view's query
/// ends that flow (true, and `done` runs as above).
bool take_address_fragment(View& view, std::string_view fragment, SignInDone done);
/// The usual answer to a finished sign-in: on success go to its landing, replacing the
/// history entry (so the code is not kept); on failure "Sign in failed" with the reason.
void land_after_sign_in(View& view, const Result<SignInFlow>& result);
/// Window mode: `on_done` (usually ending in land_after_sign_in) hears the window's sign-ins
/// that finish through a deep link or the plain address. Keep the subscription as long as
/// the page; outside the window it is empty.
[[nodiscard]] base::Subscription follow_window_sign_ins(View& view, std::function<void(const Result<SignInFlow>&)> on_done);

}  // namespace zv::app
