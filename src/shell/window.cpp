#include "shell/window.hpp"

#include "base/log.hpp"
#include "shell/window_icon.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>

namespace zv::shell {

namespace {

/// Reloads after the web view's process stopped, before the window gives up.
constexpr int max_reloads_without_load = 3;
constexpr std::string_view secret_cookie = "zv_secret";

bool non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

/// "http://127.0.0.1:41213/x" → "http://127.0.0.1:41213"
std::string origin_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto path = url.find('/', scheme_end + 3);
    return std::string(url.substr(0, path));
}

/// "http://127.0.0.1:41213/" → "127.0.0.1"
std::string host_of(std::string_view url) {
    const auto origin = origin_of(url);
    const auto start = origin.find("://");
    std::string_view host = std::string_view(origin).substr(start == std::string::npos ? 0 : start + 3);
    if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
    return std::string(host);
}

bool is_web_scheme(std::string_view uri) {
    for (std::string_view s : {"http:", "https:", "about:", "data:", "blob:"})
        if (uri.starts_with(s)) return true;
    return false;
}

}  // namespace

bool display_available() { return non_empty_env("DISPLAY") || non_empty_env("WAYLAND_DISPLAY"); }

struct Window::Impl {
    WindowOptions options;
    WindowEvents events;
    std::string origin;
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    bool loaded_once = false;
    int reloads_without_load = 0;
    std::optional<Error> fatal;

    ~Impl() {
        if (context) g_object_unref(context);
    }

    [[nodiscard]] bool same_origin(std::string_view uri) const {
        return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/'));
    }

    void stop_with(std::string reason) {
        if (!fatal) fatal = fail(std::move(reason));
        if (window) gtk_widget_destroy(window);  // "destroy" quits the loop.
    }

    void leave(std::string uri) {
        log::info("[Shell] Not showing {} in the window", origin_of(uri));
        if (events.on_external_url) events.on_external_url(std::move(uri));
    }
};

namespace {

using Impl = Window::Impl;

// Runs `fn` on the window's thread. The call keeps the state alive; the window itself may
// be gone by then, which `fn` sees as a null window.
void dispatch(std::shared_ptr<Impl> impl, std::function<void(Impl&)> fn) {
    struct Call {
        std::shared_ptr<Impl> impl;
        std::function<void(Impl&)> fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->fn(*call->impl);
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(impl), std::move(fn)}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->events.on_focus_changed) impl->events.on_focus_changed(true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->events.on_focus_changed) impl->events.on_focus_changed(false);
    return FALSE;
}

// Which pages the window shows: the core's, and inside them whatever frames the content
// security policy lets them embed. A click on a link to elsewhere, a request for a new
// window, a page of another site replacing ours, or an address for another program goes
// to the owner instead (which opens it with the system when the shell-open scope allows).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string uri = raw ? raw : "";
            if (impl->same_origin(uri) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            const bool clicked =
                webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            // Frames (a chart widget) load other sites by themselves; those are not link clicks.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_web_scheme(uri) && !clicked) return FALSE;
            webkit_policy_decision_ignore(decision);
            if (!impl->same_origin(uri)) impl->leave(uri);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            const std::string uri = raw ? raw : "";
            if (impl->same_origin(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            impl->leave(uri);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    impl->reloads_without_load = 0;
    if (impl->loaded_once) return;
    impl->loaded_once = true;
    int status = 0;
    if (WebKitWebResource* resource = webkit_web_view_get_main_resource(view))
        if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
            status = static_cast<int>(webkit_uri_response_get_status_code(response));
    log::info("[Shell] Window showing {} (HTTP {})", impl->options.url, status);
    if (impl->events.on_page_loaded) impl->events.on_page_loaded(status);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // A navigation stopped by our own policy, or replaced by another one, is no failure.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    log::warn("[Shell] Could not load {}: {}", uri ? uri : "", error ? error->message : "unknown error");
    if (!impl->loaded_once) impl->stop_with("The first page did not load");
    return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "stopped";
    log::error("[Shell] The web view {}", why);
    if (!impl->loaded_once || ++impl->reloads_without_load > max_reloads_without_load)
        return impl->stop_with(fmt::format("The web view {}", why));
    webkit_web_view_reload(view);
}

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GError* error = nullptr;
    const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
    if (!ok) {
        log::error("[Shell] The web view refused its access cookie: {}", error ? error->message : "unknown error");
        g_clear_error(&error);
        return impl->stop_with("The web view refused its access cookie");
    }
    if (impl->view) webkit_web_view_load_uri(impl->view, impl->options.url.c_str());
}

// The start-up hook, once the main window exists: its final title, then keyboard focus.
void run_startup_hook(Impl& impl) {
    // Step 1: the window labelled "main" must exist.
    if (impl.options.label != "main" || !impl.window) {
        log::error("[Shell] The start-up hook found no main window");
        std::abort();  // A programming error, not a situation the user can meet.
    }
    // Step 2: the title.
    gtk_window_set_title(GTK_WINDOW(impl.window), impl.options.title.c_str());
    // Step 3: bring it to the front with keyboard focus.
    gtk_window_present(GTK_WINDOW(impl.window));
}

GdkPixbuf* icon_pixbuf() {
    const auto pixels = window_icon_rgba();
    // The pixels are static: no copy, nothing to free.
    return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, window_icon_size, window_icon_size,
                                    window_icon_size * 4, nullptr, nullptr);
}

}  // namespace

Window::Window(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
    if (impl_->window) gtk_widget_destroy(impl_->window);
}

Result<std::unique_ptr<Window>> Window::create(WindowOptions options, WindowEvents events) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->events = std::move(events);
    impl->origin = origin_of(impl->options.url);

    // Step 1: the toolkit, on a display. The desktop matches the window to its .desktop
    // file by this name.
    g_set_prgname(impl->options.application_id.c_str());
    g_set_application_name("Zorvane");
    // The class must be known when the display opens, or the toolkit derives its own.
    std::string program = "zorvane", class_option = "--class=" + impl->options.application_id;
    char* toolkit_args[] = {program.data(), class_option.data(), nullptr};
    char** argv = toolkit_args;
    int argc = 2;
    if (!gtk_init_check(&argc, &argv)) return fail("Cannot open the display");

    // Step 2: a web view that keeps nothing on disk, with the core's access cookie.
    impl->context = webkit_web_context_new_ephemeral();
    if (!impl->context) return fail("Cannot start the web view");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, nullptr));
    if (!view) return fail("Cannot start the web view");
    impl->view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), impl.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl.get());

    // Step 3: the window from its settings: centred, resizable, never smaller than the minimum.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    impl->window = window;
    auto* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, impl->options.initial_title.c_str());
    gtk_window_set_role(gtk_window, impl->options.label.c_str());
    gtk_window_set_default_size(gtk_window, impl->options.width, impl->options.height);
    GdkGeometry hints{};
    hints.min_width = impl->options.min_width;
    hints.min_height = impl->options.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gtk_window, TRUE);
    gtk_window_set_decorated(gtk_window, TRUE);
    if (GdkPixbuf* icon = icon_pixbuf()) {
        gtk_window_set_icon(gtk_window, icon);
        g_object_unref(icon);
    }
    // The Impl outlives the widgets: ~Window destroys them before the last reference goes.
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), impl.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), impl.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // Step 4: the first page loads once the cookie is in place.
    SoupCookie* cookie = soup_cookie_new(secret_cookie.data(), impl->options.launch_secret.c_str(),
                                         host_of(impl->options.url).c_str(), "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    webkit_cookie_manager_add_cookie(webkit_web_context_get_cookie_manager(impl->context), cookie, nullptr,
                                     on_cookie_added, impl.get());
    soup_cookie_free(cookie);

    run_startup_hook(*impl);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Result<void> Window::run() {
    if (impl_->window) gtk_main();
    if (impl_->fatal) return *impl_->fatal;
    return {};
}

void Window::present() {
    dispatch(impl_, [](Impl& impl) {
        if (impl.window) gtk_window_present(GTK_WINDOW(impl.window));
    });
}

Result<void> Window::open_uri(std::string url) {
    dispatch(impl_, [url = std::move(url)](Impl& impl) {
        GdkAppLaunchContext* launch =
            impl.window ? gdk_display_get_app_launch_context(gtk_widget_get_display(impl.window)) : nullptr;
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), launch ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &error)) {
            log::warn("[Shell] No program opened {}: {}", url, error ? error->message : "unknown error");
            g_clear_error(&error);
        }
        if (launch) g_object_unref(launch);
    });
    return {};
}

void Window::close() {
    dispatch(impl_, [](Impl& impl) {
        if (impl.window) gtk_widget_destroy(impl.window);
    });
}

}  // namespace zv::shell
