/*
 * Renders toast notifications as HTML. A TitledToast becomes a div with an optional description,
 * optional command buttons and a close button; a ShortToast becomes a list item with a kind class
 * and the fixed toast_timeout_ms. render_toast_hosts writes the two containers that the sse
 * extension fills under their own event names: titled toasts replace the host's content, short
 * ones are appended to it.
 */
#include "app/ui/toast.hpp"

namespace zv::app {

namespace {
Html close_button() {
    // The multiplication sign is plain text and passes through escaping unchanged.
    return el("button", {{"type", "button"}, {"class", "toast__close"}, {"aria-label", "Close"}}, "\u00d7");
}
}  // namespace

Html render_toast(const TitledToast& t) {
    // A destructive toast is announced with role "alert", any other with "status".
    const bool destructive = t.variant == TitledToast::Variant::destructive;
    std::vector<Html> buttons;
    // Each action posts to "/_command/" followed by its command and swaps nothing; Url::path does
    // not encode the path part, so the command name goes in as written.
    for (const auto& a : t.actions)
        buttons.push_back(el("button",
                             {{"type", "button"},
                              {"class", "btn btn--sm btn--outline"},
                              {"hx-post", Url::path("/_command/" + a.command)},
                              {"hx-swap", "none"}},
                             a.label));
    // An absent description or empty action list becomes an empty Html, which adds nothing, so no
    // empty wrapper divs appear.
    return el("div",
              {{"class", cls({{"toast", true}, {"toast--destructive", destructive}})},
               {"role", destructive ? "alert" : "status"},
               {"data-toast-timeout", std::to_string(t.timeout_ms)}},
              el("div", {{"class", "toast__title"}}, t.title),
              t.description.empty() ? Html() : el("div", {{"class", "toast__description"}}, t.description),
              buttons.empty() ? Html() : el("div", {{"class", "toast__actions"}}, join(buttons)), close_button());
}

Html render_toast(const ShortToast& t) {
    // Any kind other than success or error falls back to the info class.
    std::string_view kind = t.kind == ShortToast::Kind::success ? "toast--success"
                            : t.kind == ShortToast::Kind::error ? "toast--error"
                                                                : "toast--info";
    return el("li",
              {{"class", "toast " + std::string(kind)},
               {"role", t.kind == ShortToast::Kind::error ? "alert" : "status"},
               {"data-toast-timeout", std::to_string(toast_timeout_ms)}},
              el("div", {{"class", "toast__title"}}, t.message),
              t.description.empty() ? Html() : el("div", {{"class", "toast__description"}}, t.description),
              close_button());
}

Html render_toast_hosts() {
    // The two hosts are concatenated as siblings, to be placed once per document.
    return el("div", {{"id", "toast-titled"},
                      {"class", "toast-host toast-host--titled"},
                      {"sse-swap", std::string(titled_toast_event)},
                      {"hx-swap", "innerHTML"},
                      {"aria-live", "polite"}}) +
           el("ol", {{"id", "toast-short"},
                     {"class", "toast-host toast-host--short"},
                     {"sse-swap", std::string(short_toast_event)},
                     {"hx-swap", "beforeend"},
                     {"aria-live", "polite"}});
}

}  // namespace zv::app
