// The whole HTML document around a page: head (style sheet, page scripts), the root element
// that carries the view's id and event stream, the page's content and the toast hosts.
//
//   Html doc = render_document({.title = page.title(), .view_id = view.id(),
//                               .window_id = view.window_id(), .content = page.render(view)});
#pragma once

#include "app/ui/html.hpp"

#include <string>

namespace zv::app {

struct DocumentModel {
    std::string title;
    std::string view_id;
    std::string window_id;
    Html content;
    /// Shown by the desktop window: the root carries data-shell="1" (the desktop-shell test).
    bool in_shell = false;
    /// The UI server's request token: the page script sends it with every request that
    /// changes something, so only documents we served can drive the core.
    std::string request_token;
};

[[nodiscard]] Html render_document(const DocumentModel& model);

/// The address of a view's event stream and of one of its actions.
[[nodiscard]] Url view_events_url(std::string_view view_id);
[[nodiscard]] Url view_action_url(std::string_view view_id, std::string_view action);

}  // namespace zv::app
