// The two pages outside the sign-in guard: "/auth" (the sign-in card; a signed-in user goes
// straight on to where they meant to go) and "/reset-password" (set a new password from
// the link of a reset e-mail).
//
//   add_frame_routes(router, {{"/auth", pages::auth::make_auth_page},
//                             {"/reset-password", pages::auth::make_reset_password_page}});
#pragma once

#include "app/ui/html.hpp"
#include "app/ui/router.hpp"
#include "app/ui/toast.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace zv::pages::auth {

[[nodiscard]] std::unique_ptr<app::Page> make_auth_page(const app::RouteMatch& match);
[[nodiscard]] std::unique_ptr<app::Page> make_reset_password_page(const app::RouteMatch& match);

/// The states of the reset page.
enum class ResetState { checking, valid, updated, invalid };
/// The reset page's card for a state (`action_url` takes the new password).
[[nodiscard]] app::Html render_reset_card(ResetState state, std::string_view action_url, bool busy);
/// The toast that stops a new password before it is sent, or nothing.
[[nodiscard]] std::optional<app::TitledToast> check_new_password(std::string_view password, std::string_view confirm);

}  // namespace zv::pages::auth
