#include "app/ui/document.hpp"

#include "app/ui/asset_store.hpp"
#include "app/ui/toast.hpp"
#include "net/http.hpp"

namespace zv::app {

Url view_events_url(std::string_view view_id) { return Url::path("/_view/" + net::url_encode(view_id) + "/events"); }

Url view_action_url(std::string_view view_id, std::string_view action) {
    return Url::path("/_view/" + net::url_encode(view_id) + "/action/" + net::url_encode(action));
}

Html render_document(const DocumentModel& m) {
    Html doc = Html::trusted_literal(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    doc += el("title", {}, m.title);
    doc += Html::trusted_literal(
        "<meta name=\"description\" content=\"Zorvane Trading Dashboard\">"
        "<meta name=\"color-scheme\" content=\"dark\">"
        "<link rel=\"icon\" href=\"/favicon.ico\">");
    // Addresses carrying the files' content hashes: the browser keeps them between pages and
    // does not ask again, so a page load waits on no round trip for its style sheet and script.
    // (The hashes go in escaped, as any text.)
    static const Html head_assets = [] {
        Html h = Html::trusted_literal("<link rel=\"stylesheet\" href=\"");
        h += text(versioned_asset_path("/assets/zorvane.css"));
        h += Html::trusted_literal("\"><script src=\"");
        h += text(versioned_asset_path("/assets/zorvane.js"));
        h += Html::trusted_literal("\" defer></script>");
        return h;
    }();
    doc += head_assets;
    doc += Html::trusted_literal("</head>\n");
    Attrs root{{"id", "root"},
               {"data-view", m.view_id},
               {"data-window", m.window_id},
               {"sse-connect", view_events_url(m.view_id)}};
    if (!m.request_token.empty()) root.push_back(Attr("data-token", m.request_token));
    if (m.in_shell) root.push_back(Attr("data-shell", "1"));
    doc +=
        el("body", {{"hx-boost", "true"}, {"hx-ext", "sse,morph"}}, el("div", root, m.content, render_toast_hosts()));
    doc += Html::trusted_literal("</html>\n");
    return doc;
}

}  // namespace zv::app
