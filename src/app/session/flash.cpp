/*
 * Keeps toasts across a page change by storing them as a JSON array of objects in the window's
 * state under one key. flash() appends an entry with a kind, a title, a description and, for
 * titled toasts, a destructive flag. show_flashed() reads the array, removes the key, and raises
 * each entry again as a toast on the new view.
 */
#include "app/session/flash.hpp"

#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/json_fields.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {
constexpr std::string_view flash_key = "zv-flash-toasts";

// A missing key, text that does not parse, or JSON that is not an array all give an empty list, so
// a damaged entry is dropped instead of raising an error.
json::array stored(View& view) {
    const auto text = view.window().get(flash_key);
    if (!text) return {};
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    return !ec && v.is_array() ? v.as_array() : json::array{};
}

// Reads, appends and rewrites the whole array, so two toasts flashed before one navigation are
// both kept, in the order they were raised.
void keep(View& view, json::object entry) {
    auto list = stored(view);
    list.push_back(std::move(entry));
    view.window().set(flash_key, json::serialize(list));
}

}  // namespace

void flash(View& view, const TitledToast& t) {
    keep(view, {{"kind", "titled"},
                {"title", t.title},
                {"description", t.description},
                {"destructive", t.variant == TitledToast::Variant::destructive}});
}

// A short toast's message is stored under "title", so show_flashed reads the main text of both
// kinds from the same field.
void flash(View& view, const ShortToast& t) {
    const std::string_view kind = t.kind == ShortToast::Kind::success ? "success"
                                  : t.kind == ShortToast::Kind::error ? "error"
                                                                      : "info";
    keep(view, {{"kind", kind}, {"title", t.message}, {"description", t.description}});
}

void show_flashed(View& view) {
    const auto list = stored(view);
    if (list.empty()) return;
    // The key is removed before any toast is raised, so the next page does not show the same
    // entries again.
    view.window().remove(flash_key);
    for (const auto& v : list) {
        // Entries that are not objects are skipped.
        if (!v.is_object()) continue;
        const auto& o = v.as_object();
        const auto kind = base::json_text(o, "kind").value_or("");
        if (kind == "titled") {
            view.toast(TitledToast{.title = base::json_text(o, "title").value_or(""),
                                   .description = base::json_text(o, "description").value_or(""),
                                   .variant = base::json_bool(o, "destructive").value_or(false)
                                                  ? TitledToast::Variant::destructive
                                                  : TitledToast::Variant::normal});
        } else {
            // Any kind other than "titled" becomes a short toast; a missing or unknown kind falls
            // back to info.
            view.toast(ShortToast{.kind = kind == "success" ? ShortToast::Kind::success
                                          : kind == "error" ? ShortToast::Kind::error
                                                            : ShortToast::Kind::info,
                                  .message = base::json_text(o, "title").value_or(""),
                                  .description = base::json_text(o, "description").value_or("")});
        }
    }
}

}  // namespace zv::app
