// The macro page over the real embedded backend on loopback: the page context with one signed-in
// account, and views of "/macro" made on it. Test files add the functions the page calls.
//
//   struct Fixture : MacroPageContext { Fixture() { backend.server().functions().add(...); } };
//   auto view = f.open();   // signs in on the first call
#pragma once

#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "pages/macro/macro_page.hpp"
#include "support/page_context.hpp"

#include <memory>
#include <string>

namespace zv::testing {

struct MacroPageContext : PageContext {
    /// A new view of the page ("v1", "v2", ...); the first call starts the data services and
    /// signs an account in.
    std::shared_ptr<app::View> open() {
        if (!signed_in_) {
            (void)ctx();
            data->start(nullptr);
            sign_in();
            signed_in_ = true;
        }
        app::RouteMatch m;
        m.path = m.pattern = "/macro";
        auto view = std::make_shared<app::View>(ctx(), "v" + std::to_string(++views_), "0123456789abcdef", m);
        view->set_page(pages::macro::make_macro_page(m));
        view->page()->start(*view);
        return view;
    }

    std::string html(app::View& v) { return v.page()->render(v).str(); }

private:
    bool signed_in_ = false;
    int views_ = 0;
};

}  // namespace zv::testing
