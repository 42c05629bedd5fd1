/*
 * Matches request paths against patterns in the order they were added; the first route whose
 * segment count and literal segments agree wins, and its ":name" segments become parameters.
 * Patterns and paths are cut into segments by the same split, while resolve itself refuses a path
 * that has "//" or lacks a leading slash. When nothing matches, the not-found factory is returned
 * and found stays false.
 */
#include "app/ui/router.hpp"

namespace zv::app {

namespace {
// Empty segments are skipped: "/creators/abc/" and "creators/abc" both give {"creators", "abc"},
// and "/" gives none.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        if (path.front() == '/') {
            path.remove_prefix(1);
            continue;
        }
        const auto slash = path.find('/');
        out.emplace_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    return out;
}
}  // namespace

// An unknown name gives an empty string.
std::string RouteMatch::param(std::string_view name) const {
    auto it = params.find(std::string(name));
    return it == params.end() ? std::string{} : it->second;
}

std::optional<std::string> RouteMatch::query_param(std::string_view name) const { return net::field(query, name); }

void Router::add(std::string pattern, PageFactory factory) {
    auto segments = split(pattern);
    routes_.push_back({std::move(pattern), std::move(segments), std::move(factory)});
}

Router::Resolved Router::resolve(std::string_view path, std::string_view raw_query) const {
    Resolved r;
    r.match.path = std::string(path);
    // The query is parsed even for unmatched or malformed paths, so the not-found page still
    // receives it.
    r.match.query = net::parse_form(raw_query);
    // "//x" and "/a//b" are not routes of ours; they fall to the not-found page.
    const bool well_formed = path.starts_with('/') && path.find("//") == std::string_view::npos;
    const auto segments = split(path);
    // The loop walks routes_ itself: the factory pointer handed back points into it.
    for (const auto& route : routes_) {
        if (!well_formed) break;
        // Counts must be equal, so "/creators" never matches "/creators/:slug".
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> params;
        bool ok = true;
        for (std::size_t i = 0; i < segments.size() && ok; ++i) {
            const auto& want = route.segments[i];
            // A parameter segment captures any text; when a pattern repeats a name, the later
            // segment's value is kept.
            if (want.starts_with(':'))
                params[want.substr(1)] = segments[i];
            else
                ok = want == segments[i];
        }
        if (!ok) continue;
        // Points into routes_, so it stays valid only until a later add reallocates the vector.
        r.factory = &route.factory;
        r.match.pattern = route.pattern;
        r.match.params = std::move(params);
        r.found = true;
        return r;
    }
    // Without a not-found factory the result's factory stays null.
    r.factory = not_found_ ? &not_found_ : nullptr;
    return r;
}

}  // namespace zv::app
