#include "app/session/flash.hpp"

#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {
constexpr std::string_view flash_key = "zv-flash-toasts";

json::array stored(View& view) {
    const auto text = view.window().get(flash_key);
    if (!text) return {};
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    return !ec && v.is_array() ? v.as_array() : json::array{};
}

void keep(View& view, json::object entry) {
    auto list = stored(view);
    list.push_back(std::move(entry));
    view.window().set(flash_key, json::serialize(list));
}

std::string text_of(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}
}  // namespace

void flash(View& view, const TitledToast& t) {
    keep(view, {{"kind", "titled"},
                {"title", t.title},
                {"description", t.description},
                {"destructive", t.variant == TitledToast::Variant::destructive}});
}

void flash(View& view, const ShortToast& t) {
    const std::string_view kind = t.kind == ShortToast::Kind::success ? "success"
                                  : t.kind == ShortToast::Kind::error ? "error"
                                                                      : "info";
    keep(view, {{"kind", kind}, {"title", t.message}, {"description", t.description}});
}

void show_flashed(View& view) {
    const auto list = stored(view);
    if (list.empty()) return;
    view.window().remove(flash_key);
    for (const auto& v : list) {
        if (!v.is_object()) continue;
        const auto& o = v.as_object();
        const auto kind = text_of(o, "kind");
        if (kind == "titled") {
            const auto* d = o.if_contains("destructive");
            view.toast(TitledToast{.title = text_of(o, "title"),
                                   .description = text_of(o, "description"),
                                   .variant = d && d->is_bool() && d->as_bool() ? TitledToast::Variant::destructive
                                                                                : TitledToast::Variant::normal});
        } else {
            view.toast(ShortToast{.kind = kind == "success" ? ShortToast::Kind::success
                                          : kind == "error" ? ShortToast::Kind::error
                                                            : ShortToast::Kind::info,
                                  .message = text_of(o, "title"),
                                  .description = text_of(o, "description")});
        }
    }
}

}  // namespace zv::app
