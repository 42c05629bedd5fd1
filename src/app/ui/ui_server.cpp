#include "app/ui/ui_server.hpp"

#include "app/ui/asset_store.hpp"
#include "app/ui/document.hpp"
#include "app/ui/router.hpp"
#include "app/settings.hpp"
#include "app/shell_bridge.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "net/event_loop.hpp"
#include "net/http_server.hpp"

#include <map>
#include <unordered_map>

namespace zv::app {

namespace {

constexpr std::string_view window_header = "x-zorvane-window";
constexpr std::string_view window_cookie = "zv_window";
constexpr std::string_view secret_header = "x-zorvane-secret";
constexpr std::string_view secret_cookie = "zv_secret";

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Only names a browser uses for this machine: another name pointing here (DNS rebinding)
// must not let a web page read our pages.
bool loopback_host(std::string_view host) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close != std::string_view::npos && host.substr(0, close + 1) == "[::1]";
    }
    const auto colon = host.rfind(':');
    const std::string_view name = host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
}

// "/_view/<id>/<rest>" → (id, rest)
std::optional<std::pair<std::string, std::string>> split_view_path(std::string_view path) {
    constexpr std::string_view prefix = "/_view/";
    if (!path.starts_with(prefix)) return std::nullopt;
    path.remove_prefix(prefix.size());
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(path.substr(0, slash)), std::string(path.substr(slash + 1)));
}

}  // namespace

struct UiServer::Impl {
    Impl(net::EventLoop& l, const Settings& settings, const Router& r, UiServerOptions o)
        : loop(l), router(r), options(std::move(o)), csp(content_security_policy(settings.hosts)) {}

    net::EventLoop& loop;
    /// The services pages reach; pages are served once they are there.
    AppContext* app = nullptr;
    const Router& router;
    UiServerOptions options;
    std::string csp;
    std::unique_ptr<net::HttpServer> http;
    std::unordered_map<std::string, std::shared_ptr<View>> views;
    std::vector<std::unique_ptr<net::SseStream>> orphan_streams;
    std::function<void(const PageSignal&)> on_signal;
    std::optional<TitledToast> notice;
    std::map<std::string, std::function<void()>, std::less<>> commands;
    ShellBridge* shell = nullptr;
    base::Timer sweeper;

    std::string window_id_of(const net::HttpRequest& r) {
        std::string id(r.header(window_header));
        if (!Windows::valid_id(id)) id = r.cookie(window_cookie).value_or("");
        if (!Windows::valid_id(id)) id = base::secure_token(8);
        return id;
    }

    void serve_page(const net::HttpRequest& r, net::Exchange ex) {
        if (!app) return ex.respond(net::HttpResponse::text(503, "Zorvane is starting"));
        const auto resolved = router.resolve(r.path, r.query);
        if (!resolved.factory) return ex.respond(net::HttpResponse::text(404, "Not found"));
        make_room();
        auto view = std::make_shared<View>(*app, base::secure_token(16), window_id_of(r), resolved.match);
        view->set_page((*resolved.factory)(resolved.match));
        Page* page = view->page();
        page->start(*view);
        if (auto to = page->redirect(); to && to->starts_with('/') && !to->starts_with("//")) {
            view->teardown();
            auto moved = net::HttpResponse::empty(303);
            moved.headers.emplace_back("Location", *to);
            moved.headers.emplace_back("Cache-Control", "no-store");
            return ex.respond(std::move(moved));
        }
        Html content = page->render(*view);
        auto doc = render_document({.title = page->title(),
                                    .view_id = view->id(),
                                    .window_id = view->window_id(),
                                    .content = std::move(content),
                                    .in_shell = shell && shell->in_shell()});
        auto response = net::HttpResponse::html(page->status(), doc.release());
        response.headers.emplace_back("Content-Security-Policy", csp);
        response.headers.emplace_back("Cache-Control", "no-store");
        if (r.method == "HEAD")
            view->teardown();
        else
            views.emplace(view->id(), view);
        ex.respond(std::move(response));
    }

    bool serve_asset(const net::HttpRequest& r, net::Exchange& ex) {
        const EmbeddedAsset* asset = resolve_asset(all_assets(), r.path);
        if (!asset) return false;
        const std::string etag = "\"" + std::string(asset->etag) + "\"";
        if (r.header("if-none-match") == etag) {
            auto not_modified = net::HttpResponse::empty(304);
            not_modified.headers.emplace_back("ETag", etag);
            ex.respond(std::move(not_modified));
            return true;
        }
        auto bytes = decompress(*asset);
        if (!bytes) {
            log::error("{}", bytes.error().message);
            ex.respond(net::HttpResponse::text(500, "Damaged asset"));
            return true;
        }
        net::HttpResponse response;
        response.content_type = std::string(content_type(asset->path, *bytes));
        response.body = std::move(*bytes);
        response.headers.emplace_back("ETag", etag);
        response.headers.emplace_back("Cache-Control", "no-cache");
        if (response.content_type.starts_with("text/html"))
            response.headers.emplace_back("Content-Security-Policy", csp);
        ex.respond(std::move(response));
        return true;
    }

    void open_events(const std::string& view_id, net::Exchange ex) {
        auto it = views.find(view_id);
        auto stream = ex.start_events();
        if (it == views.end()) {
            // The view is gone (left long ago, or the program restarted): the page reloads.
            stream->send(reload_event, "gone");
            orphan_streams.push_back(std::move(stream));
            return;
        }
        auto view = it->second;
        std::weak_ptr<View> weak = view;
        stream->on_close([weak] {
            if (auto v = weak.lock()) v->detach();
        });
        view->attach(std::move(stream));
        if (notice) view->toast(*notice);
        // A window shows one page at a time: the pages it showed before are left.
        std::vector<std::string> left;
        for (const auto& [id, other] : views)
            if (other != view && other->window_id() == view->window_id()) left.push_back(id);
        for (const auto& id : left) drop(id);
    }

    void run_action(const std::string& view_id, const std::string& name, const net::HttpRequest& r, net::Exchange ex) {
        auto it = views.find(view_id);
        if (it == views.end()) {
            auto refresh = net::HttpResponse::empty(200);
            refresh.headers.emplace_back("HX-Refresh", "true");
            return ex.respond(std::move(refresh));
        }
        auto view = it->second;  // Keep it alive through the handler, even if it navigates away.
        if (Page* page = view->page()) page->on_action(*view, name, net::parse_form(r.body));
        ex.respond(net::HttpResponse::empty(204));
    }

    void signal(const net::HttpRequest& r, PageSignal::Kind kind_if_activity, net::Exchange ex) {
        const auto form = net::parse_form(r.body);
        PageSignal s{.kind = kind_if_activity,
                     .window_id = net::field(form, "window").value_or(""),
                     .view_id = net::field(form, "view").value_or("")};
        if (r.path == "/_visibility") {
            const auto state = net::field(form, "state").value_or("");
            if (state != "hidden" && state != "visible")
                return ex.respond(net::HttpResponse::text(400, "Unknown state"));
            s.kind = state == "hidden" ? PageSignal::Kind::hidden : PageSignal::Kind::visible;
        }
        if (on_signal) on_signal(s);
        ex.respond(net::HttpResponse::empty(204));
    }

    void shell_open(const net::HttpRequest& r, net::Exchange ex) {
        const auto url = net::field(net::parse_form(r.body), "url");
        if (!url) return ex.respond(net::HttpResponse::text(400, "Missing url"));
        if (!shell) return ex.respond(net::HttpResponse::text(400, "Not running in the desktop window"));
        auto opened = shell->open_external(*url);
        if (!opened) return ex.respond(net::HttpResponse::text(400, opened.error().message));
        ex.respond(net::HttpResponse::empty(204));
    }

    void drop(const std::string& id) {
        auto it = views.find(id);
        if (it == views.end()) return;
        auto view = it->second;
        views.erase(it);
        view->teardown();
    }

    void make_room() {
        while (views.size() >= options.max_views) {
            // The oldest view that has no stream goes first; failing that, the oldest.
            auto victim = views.end();
            for (auto it = views.begin(); it != views.end(); ++it) {
                if (victim == views.end()) victim = it;
                const bool a = it->second->connected(), b = victim->second->connected();
                if ((a == b && it->second->unattached_since() < victim->second->unattached_since()) || (!a && b))
                    victim = it;
            }
            drop(victim->first);
        }
    }

    void sweep() {
        if (!app) return;
        const auto now = app->clock.steady();
        std::vector<std::string> expired;
        for (const auto& [id, v] : views) {
            if (v->connected()) continue;
            const auto grace = v->ever_attached() ? options.disconnect_grace : options.connect_grace;
            if (now - v->unattached_since() >= grace) expired.push_back(id);
        }
        for (const auto& id : expired) drop(id);
        std::erase_if(orphan_streams, [](const auto& s) { return !s->is_open(); });
    }
};

UiServer::UiServer(net::EventLoop& loop, AppContext& app, const Router& router, UiServerOptions options)
    : UiServer(loop, app.settings, router, std::move(options)) {
    set_app(app);
}

UiServer::UiServer(net::EventLoop& loop, const Settings& settings, const Router& router, UiServerOptions options)
    : impl_(std::make_unique<Impl>(loop, settings, router, std::move(options))) {}

void UiServer::set_app(AppContext& app) { impl_->app = &app; }

UiServer::~UiServer() { stop(); }

Result<std::uint16_t> UiServer::start() {
    net::HttpServerOptions http_options{
        .bind = impl_->options.bind,
        .port = impl_->options.port,
        .default_headers = {{"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"}},
    };
    // The server lives inside impl_, which outlives it; handlers never run after stop().
    impl_->http = std::make_unique<net::HttpServer>(
        impl_->loop, std::move(http_options),
        [this](const net::HttpRequest& r, net::Exchange ex) { handle(r, std::move(ex)); });
    auto port = impl_->http->start();
    if (!port) return port;
    // The sweeper is this server's own timer, cancelled by stop() and with it.
    impl_->sweeper = impl_->loop.clock().call_every(std::chrono::seconds(1), [this] { sweep(); });
    return port;
}

void UiServer::stop() {
    impl_->sweeper.cancel();
    auto views = std::move(impl_->views);
    impl_->views.clear();
    for (auto& [id, v] : views) v->teardown();
    impl_->orphan_streams.clear();
    if (impl_->http) impl_->http->stop();
}

std::uint16_t UiServer::port() const { return impl_->http ? impl_->http->port() : 0; }

void UiServer::on_page_signal(std::function<void(const PageSignal&)> fn) { impl_->on_signal = std::move(fn); }

void UiServer::set_notice(std::optional<TitledToast> notice) {
    impl_->notice = std::move(notice);
    if (!impl_->notice) return;
    for (auto& [id, view] : impl_->views)
        if (view->connected()) view->toast(*impl_->notice);
}

void UiServer::add_command(std::string name, std::function<void()> fn) {
    impl_->commands[std::move(name)] = std::move(fn);
}

void UiServer::set_shell(ShellBridge& shell) { impl_->shell = &shell; }

std::size_t UiServer::view_count() const { return impl_->views.size(); }

std::shared_ptr<View> UiServer::find_view(std::string_view id) const {
    auto it = impl_->views.find(std::string(id));
    return it == impl_->views.end() ? nullptr : it->second;
}

void UiServer::sweep() { impl_->sweep(); }

void UiServer::handle(const net::HttpRequest& r, net::Exchange ex) {
    // Step 1: only this machine's names, and in window mode only the window that has the secret.
    if (!loopback_host(r.header("host"))) return ex.respond(net::HttpResponse::text(403, "Forbidden host"));
    if (const auto& secret = impl_->options.launch_secret) {
        std::string_view given = r.header(secret_header);
        std::string from_cookie;
        if (given.empty()) given = from_cookie = r.cookie(secret_cookie).value_or("");
        if (!constant_time_equal(given, *secret)) return ex.respond(net::HttpResponse::text(403, "Forbidden"));
    }
    // Step 2: the view endpoints.
    if (auto vp = split_view_path(r.path)) {
        const auto& [view_id, rest] = *vp;
        if (rest == "events" && r.method == "GET") return impl_->open_events(view_id, std::move(ex));
        if (rest.starts_with("action/") && r.method == "POST")
            return impl_->run_action(view_id, rest.substr(7), r, std::move(ex));
        return ex.respond(net::HttpResponse::text(404, "Not found"));
    }
    if (r.path == "/_activity" || r.path == "/_visibility") {
        if (r.method != "POST") return ex.respond(net::HttpResponse::text(405, "Method not allowed"));
        return impl_->signal(r, PageSignal::Kind::activity, std::move(ex));
    }
    if (r.path.starts_with("/_command/")) {
        if (r.method != "POST") return ex.respond(net::HttpResponse::text(405, "Method not allowed"));
        auto it = impl_->commands.find(std::string_view(r.path).substr(10));
        if (it == impl_->commands.end()) return ex.respond(net::HttpResponse::text(404, "Unknown command"));
        auto fn = it->second;  // the command may replace the table
        fn();
        return ex.respond(net::HttpResponse::empty(204));
    }
    if (r.path == "/_shell/open") {
        if (r.method != "POST") return ex.respond(net::HttpResponse::text(405, "Method not allowed"));
        return impl_->shell_open(r, std::move(ex));
    }
    // Step 3: files, then pages.
    if (r.method != "GET" && r.method != "HEAD") {
        auto res = net::HttpResponse::text(405, "Method not allowed");
        res.headers.emplace_back("Allow", "GET, HEAD");
        return ex.respond(std::move(res));
    }
    if (impl_->serve_asset(r, ex)) return;
    impl_->serve_page(r, std::move(ex));
}

}  // namespace zv::app
