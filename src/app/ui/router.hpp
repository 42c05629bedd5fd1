// Maps request paths to pages. Patterns are literal segments and ":name" parameters
// ("/creators/:slug"); a trailing slash is ignored; anything unmatched goes to the
// not-found page.
//
//   router.add("/creators/:slug", [](const RouteMatch& m) { return make_creator_page(m.param("slug")); });
//   router.set_not_found([](const RouteMatch&) { return make_not_found_page(); });
#pragma once

#include "net/http.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::app {

class Page;

struct RouteMatch {
    std::string path;                           ///< decoded request path
    std::string pattern;                        ///< the route's pattern; empty for not-found
    std::map<std::string, std::string> params;  ///< decoded ":name" segments
    net::Fields query;                          ///< decoded query parameters

    [[nodiscard]] std::string param(std::string_view name) const;
    [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
};

using PageFactory = std::function<std::unique_ptr<Page>(const RouteMatch&)>;

class Router {
public:
    void add(std::string pattern, PageFactory factory);
    void set_not_found(PageFactory factory) { not_found_ = std::move(factory); }

    struct Resolved {
        const PageFactory* factory = nullptr;  ///< never null once a not-found page is set
        RouteMatch match;
        bool found = false;
    };
    [[nodiscard]] Resolved resolve(std::string_view path, std::string_view raw_query) const;

private:
    struct Route {
        std::string pattern;
        std::vector<std::string> segments;
        PageFactory factory;
    };
    std::vector<Route> routes_;
    PageFactory not_found_;
};

}  // namespace zv::app
