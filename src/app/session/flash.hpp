// Toasts that outlive a navigation: a toast raised just before the page moves on (after
// sign-in, after sign-out) is kept in the window's state and shown by the next page that
// the window opens.
//
//   flash(view, ShortToast{.kind = ShortToast::Kind::success, .message = "Signed out successfully"});
//   view.navigate("/auth");
//   ...
//   show_flashed(next_view);   // in the next page's start()
#pragma once

#include "app/ui/toast.hpp"

namespace zv::app {

class View;

void flash(View& view, const TitledToast& toast);
void flash(View& view, const ShortToast& toast);
/// Shows (and forgets) what the window's previous page left.
void show_flashed(View& view);

}  // namespace zv::app
