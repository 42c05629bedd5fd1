/*
 * Supplies the page the router falls back to: make_not_found_page builds a NotFoundPage, which
 * logs the requested path when started and renders the shared not-found markup with status 404.
 */
#include "app/ui/not_found_page.hpp"

#include "base/log.hpp"

namespace zv::app {

namespace {

class NotFoundPage final : public Page {
public:
    void start(View& view) override {
        log::error("404 Error: User attempted to access non-existent route: {}", view.route().path);
    }
    Html render(View&) override { return render_not_found(); }
    std::string title() const override { return "Page not found - Zorvane"; }
    int status() const override { return 404; }
};

}  // namespace

Html render_not_found() {
    // The home link comes from Url::path, so the element writer does not check it again.
    return el("main", {{"class", "not-found"}}, el("h1", {{"class", "not-found__code"}}, "404"),
              el("p", {{"class", "not-found__text"}}, "Oops! Page not found"),
              el("a", {{"class", "not-found__link"}, {"href", Url::path("/")}}, "Return to Home"));
}

std::unique_ptr<Page> make_not_found_page(const RouteMatch&) { return std::make_unique<NotFoundPage>(); }

}  // namespace zv::app
