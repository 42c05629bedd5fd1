// The macro page ("/macro"): the signal-alignment panel across the top, then two columns of
// macro panels, each fed by its own copies of the macro series loaders.
//
//   add_frame_routes(router, {{"/macro", pages::macro::make_macro_page}});
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::pages::macro {

[[nodiscard]] std::unique_ptr<app::Page> make_macro_page(const app::RouteMatch& match);

}  // namespace zv::pages::macro
