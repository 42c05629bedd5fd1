// The page for every path the program does not know: "404", a short message and a way home.
//
//   router.set_not_found(make_not_found_page);
#pragma once

#include "app/ui/router.hpp"
#include "app/ui/view.hpp"

#include <memory>

namespace zv::app {

[[nodiscard]] std::unique_ptr<Page> make_not_found_page(const RouteMatch& match);
/// The page's content, for tests and for other "nothing here" places.
[[nodiscard]] Html render_not_found();

}  // namespace zv::app
