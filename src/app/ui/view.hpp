// Live views: one View per page visit. It owns the page object, the page's panels, timers
// and subscriptions, and the event stream to the browser. A panel is a named fragment with
// one render function used both for the first page and for every push; refresh() re-renders
// it and sends it down the stream, where the page morphs it in place, unless the page shows
// that very HTML already. When the page is left the view is torn down and everything it
// started stops.
//
//   view.panel("clock", [this] { return render_clock(model_); });
//   view.every(std::chrono::seconds(1), [this, &view] { ++model_.ticks; view.refresh("clock"); });
//   Html body = view.render_panel("clock");
//
// A loader whose first answer the page should not show as a skeleton holds the first render
// until it has it (the UI server waits a moment for every hold to go, then renders whatever
// the page holds):
//
//   auto hold = view.hold_first_render();   // released (reset or destroyed) on the answer
#pragma once

#include "app/context.hpp"
#include "app/ui/html.hpp"
#include "app/ui/router.hpp"
#include "app/ui/toast.hpp"
#include "base/clock.hpp"
#include "net/http.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::net {
class SseStream;
}

namespace zv::app {

class View;
class WindowState;

using Form = net::Fields;

/// A page of the program. One instance per view; it lives and dies with the view.
class Page {
public:
    virtual ~Page() = default;
    /// Runs once when the view is created, before the first render: register panels, start
    /// loaders and timers.
    virtual void start(View&) {}
    /// Everything inside the document's root, from what the page holds now.
    [[nodiscard]] virtual Html render(View& view) = 0;
    /// The document title.
    [[nodiscard]] virtual std::string title() const { return "Zorvane"; }
    /// Status of the first answer (404 for the not-found page).
    [[nodiscard]] virtual int status() const { return 200; }
    /// Whether the page embeds a vendor's script widget (its policy then allows that script).
    [[nodiscard]] virtual bool embeds_script_widget() const { return false; }
    /// A path of this program to send the visit to instead (asked after start()); the
    /// answer is then a redirect and the view is dropped.
    [[nodiscard]] virtual std::optional<std::string> redirect() const { return std::nullopt; }
    /// A user action addressed to this view (a button, a form). Change state, then refresh
    /// the panels it affects.
    virtual void on_action(View&, std::string_view /*name*/, const Form& /*form*/) {}
    /// A file the page offers at "/_view/<id>/file/<name>" (an image it holds, a download
    /// it prepared); nothing answers 404.
    [[nodiscard]] virtual std::optional<net::HttpResponse> file(View&, std::string_view /*name*/) {
        return std::nullopt;
    }
};

struct PanelOptions {
    std::string class_name = "panel";  ///< classes of the panel's wrapper element
};

class View : public std::enable_shared_from_this<View> {
public:
    View(AppContext& app, std::string id, std::string window_id, RouteMatch route);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] const std::string& window_id() const { return window_id_; }
    /// The browser the page was loaded in (its cookie), shared by all of that browser's
    /// windows; empty when unknown. Sign-ins that leave the page come back to it only.
    [[nodiscard]] const std::string& browser_id() const { return browser_id_; }
    void set_browser_id(std::string id) { browser_id_ = std::move(id); }
    [[nodiscard]] const RouteMatch& route() const { return route_; }
    [[nodiscard]] AppContext& app() { return app_; }
    [[nodiscard]] base::Clock& clock() { return app_.clock; }
    /// This window's session storage.
    [[nodiscard]] WindowState& window();

    // --- Panels ---
    /// Registers panel `name` with its render function (no I/O, no clock: it renders state).
    void panel(std::string name, std::function<Html()> render);
    /// The panel inside its wrapper, for the first render of the page.
    [[nodiscard]] Html render_panel(std::string_view name, const PanelOptions& options = {});
    /// Re-renders the panel and pushes it (held until the stream connects); nothing is sent
    /// when the page already shows the same HTML.
    void refresh(std::string_view name);
    /// The element id (and stream event name) of panel `name`: "panel-" + name.
    [[nodiscard]] static std::string panel_id(std::string_view name);

    // --- The first render ---
    /// Asks the UI server to wait with the page's first answer until the returned hold is
    /// released (reset or destroyed), for at most the server's short wait: a loader holds it
    /// until its first answer is in, so the page comes filled instead of with skeletons that
    /// a push replaces. Empty (holding nothing) once the page has been rendered.
    [[nodiscard]] std::shared_ptr<void> hold_first_render();
    /// Whether any hold of the first render is still taken.
    [[nodiscard]] bool first_render_held() const { return first_render_holds_ > 0; }
    /// Calls `fn` once the last hold goes (at once when none is taken), from inside the
    /// release: the UI server posts its render from there. For the UI server.
    void when_first_render_free(std::function<void()> fn);
    /// Notes that the page's first HTML was rendered: later holds hold nothing.
    void note_first_render();

    // --- Work owned by the view: stops at teardown ---
    void every(base::Millis interval, std::function<void()> fn);
    void after(base::Millis delay, std::function<void()> fn);
    /// Runs at teardown (unsubscribe, close a socket).
    void on_teardown(std::function<void()> fn);
    /// The view's own T, made on first use and dropped at teardown: what the parts of one
    /// page share, such as the loaders the view holds by symbol.
    template <class T>
    [[nodiscard]] T& local() {
        for (auto& [tag, held] : locals_)
            if (tag == &local_tag<T>) return *static_cast<T*>(held.get());
        auto held = std::make_shared<T>();
        locals_.emplace_back(&local_tag<T>, held);
        return *held;
    }
    /// Wraps a callback so that it does nothing once the view is gone; for completions of
    /// remote calls started by the view.
    template <class F>
    [[nodiscard]] auto guard(F fn) {
        return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) mutable {
            auto self = weak.lock();
            if (!self || self->torn_down_) return;
            fn(std::forward<decltype(args)>(args)...);
        };
    }

    // --- Output to the page ---
    void toast(const TitledToast& toast);
    void toast(const ShortToast& toast);
    /// Sends the page to another path of the program (like following a link); with
    /// History::replace the address takes the place of the current entry of the history.
    enum class History { push, replace };
    void navigate(std::string path, History history = History::push);

    // --- Used by the UI server ---
    void set_page(std::unique_ptr<Page> page) { page_ = std::move(page); }
    [[nodiscard]] Page* page() { return page_.get(); }
    /// Connects the event stream (replacing an earlier one) and sends what is pending.
    void attach(std::unique_ptr<net::SseStream> stream);
    [[nodiscard]] bool connected() const;
    /// Drops the stream without tearing down (the browser may reconnect).
    void detach();
    /// Time the view was created or last lost its stream, on the app clock.
    [[nodiscard]] base::Millis unattached_since() const { return unattached_since_; }
    /// True once a stream has been attached (the page was really shown).
    [[nodiscard]] bool ever_attached() const { return ever_attached_; }
    /// Whether the page last said it is shown (its visibility reports); shown until told.
    [[nodiscard]] bool shown() const { return shown_; }
    void set_shown(bool shown) { shown_ = shown; }
    void teardown();
    [[nodiscard]] bool torn_down() const { return torn_down_; }
    /// Events waiting for the stream (for tests and diagnostics).
    [[nodiscard]] std::size_t pending_events() const { return pending_panels_.size() + pending_events_.size(); }

private:
    struct Panel {
        std::string name;
        std::function<Html()> render;
    };
    struct Event {
        std::string name;
        std::string data;
        bool replace_same_name;
    };
    /// One address per type, which names the type in `locals_`.
    template <class T>
    static constexpr char local_tag = 0;

    void release_first_render_hold();
    void schedule_first_render();
    /// Milliseconds since the view was made, on the real clock (for the load timeline).
    [[nodiscard]] double elapsed_ms() const;
    const Panel* find_panel(std::string_view name) const;
    void remember_shown(std::string_view name, std::string html);
    void emit(Event e);
    void flush();

    AppContext& app_;
    std::string id_;
    std::string window_id_;
    std::string browser_id_;
    RouteMatch route_;
    std::unique_ptr<Page> page_;
    std::vector<Panel> panels_;
    std::vector<base::Timer> timers_;
    std::vector<std::function<void()>> teardown_;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> locals_;
    std::unique_ptr<net::SseStream> stream_;
    std::set<std::string, std::less<>> pending_panels_;
    /// The HTML of each panel as the page has it (from the first render or the last push);
    /// forgotten when a stream reconnects, since pushes may have been lost with the old one.
    std::map<std::string, std::string, std::less<>> shown_html_;
    std::deque<Event> pending_events_;
    base::Millis unattached_since_;
    bool torn_down_ = false;
    bool ever_attached_ = false;
    bool shown_ = true;
    int first_render_holds_ = 0;
    bool first_render_done_ = false;
    std::function<void()> on_first_render_free_;
    /// How the page's load went, in ms from the view's making (negative: not yet), logged
    /// when the view goes: the first HTML, the first panel change, the stream.
    std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    double rendered_ms_ = -1;
    double first_change_ms_ = -1;
    double attached_ms_ = -1;
};

/// Events the page receives besides panels.
inline constexpr std::string_view navigate_event = "zv-navigate";
inline constexpr std::string_view navigate_replace_event = "zv-navigate-replace";
inline constexpr std::string_view reload_event = "zv-reload";

}  // namespace zv::app
