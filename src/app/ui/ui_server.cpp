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

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <unordered_map>

namespace zv::app {

namespace {

constexpr std::string_view window_header = "x-zorvane-window";
constexpr std::string_view window_cookie = "zv_window";
constexpr std::string_view secret_header = "x-zorvane-secret";
constexpr std::string_view secret_cookie = "zv_secret";
// Long enough to outlast any sign-in the browser starts; renewed with every page.
constexpr int browser_cookie_max_age_seconds = 30 * 24 * 3600;

// What a browser that opened one of the window's sign-in links is told: the rest happens in
// the window. A plain document with no script and nothing of ours in it.
std::string return_to_window_page(bool taken) {
    const std::string_view heading = taken ? "Return to the Zorvane window" : "This link cannot be used here";
    const std::string_view text = taken ? "The sign-in continues in the Zorvane window. You can close this tab."
                                        : "This link was not requested from Zorvane on this computer, or it has "
                                          "expired. Please request a new one in the Zorvane window.";
    return std::string(
               "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Zorvane</title></head>"
               "<body><h1>") +
           std::string(heading) + "</h1><p>" + std::string(text) + "</p></body></html>";
}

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
        : loop(l),
          router(r),
          options(std::move(o)),
          csp(content_security_policy(settings.hosts)),
          csp_with_widgets(content_security_policy(settings.hosts, ScriptPolicy::with_widget_scripts)) {}

    net::EventLoop& loop;
    /// The services pages reach; pages are served once they are there.
    AppContext* app = nullptr;
    const Router& router;
    UiServerOptions options;
    std::string csp;
    std::string csp_with_widgets;
    // Known only to the documents this run served: proves a request comes from one of them.
    std::string request_token = base::secure_token(24);
    std::unique_ptr<net::HttpServer> http;
    std::unordered_map<std::string, std::shared_ptr<View>> views;
    // Streams opened for views that are gone: told to reload, then closed after a moment (so
    // the page reloads before it sees the stream end), at most this many at a time.
    struct OrphanStream {
        std::unique_ptr<net::SseStream> stream;
        base::Millis since;
    };
    static constexpr std::size_t max_orphan_streams = 64;
    static constexpr base::Millis orphan_grace{2'000};
    std::deque<OrphanStream> orphan_streams;
    std::function<void(const PageSignal&)> on_signal;
    std::function<void(const std::string&)> on_window_gone;
    std::function<bool(std::string_view)> on_sign_in_return;
    std::optional<TitledToast> notice;
    std::map<std::string, std::function<void()>, std::less<>> commands;
    ShellBridge* shell = nullptr;
    base::Timer sweeper;
    // Pages whose first render waits for their loaders' first answers, by view id.
    struct WaitingPage {
        std::shared_ptr<View> view;
        std::optional<net::Exchange> exchange;
        double start_ms = 0;
        std::chrono::steady_clock::time_point since;
        base::Timer deadline;
    };
    std::unordered_map<std::string, WaitingPage> waiting_pages;
    // The page each window asked for last, by window id: a page left for it says it is
    // hidden as it unloads, while its window is still on screen.
    std::unordered_map<std::string, std::string> newest_pages;
    // Gone with the server: work posted to the loop checks it first.
    std::shared_ptr<int> life = std::make_shared<int>(0);

    std::string window_id_of(const net::HttpRequest& r) {
        std::string id(r.header(window_header));
        if (!Windows::valid_id(id)) id = r.cookie(window_cookie).value_or("");
        if (!Windows::valid_id(id)) id = base::secure_token(8);
        return id;
    }

    void serve_page(const net::HttpRequest& r, net::Exchange ex) {
        const auto since = std::chrono::steady_clock::now();
        // Step 1: a page opens (and may change saved state, e.g. the selected ticker) only as
        // a top-level navigation or from our own pages; never as another site's image,
        // script or frame.
        if (!page_load_allowed(r)) {
            log::warn("[UiServer] Refused a {} load of {} from {}", r.header("sec-fetch-dest"), r.path,
                      r.header("sec-fetch-site"));
            return ex.respond(net::HttpResponse::text(403, "Forbidden"));
        }
        if (!app) return ex.respond(net::HttpResponse::text(503, "Zorvane is starting"));
        const auto resolved = router.resolve(r.path, r.query);
        if (!resolved.factory) return ex.respond(net::HttpResponse::text(404, "Not found"));
        if (!make_room()) {
            log::warn("[UiServer] {} pages are open and shown; refusing another", views.size());
            return ex.respond(net::HttpResponse::text(503, "Too many open pages: close some tabs and reload."));
        }
        auto view = std::make_shared<View>(*app, base::secure_token(16), window_id_of(r), resolved.match);
        std::string browser = r.cookie(browser_cookie).value_or("");
        if (!Windows::valid_id(browser)) browser = base::secure_token(16);
        view->set_browser_id(browser);
        view->set_page((*resolved.factory)(resolved.match));
        // Step 2: the page starts (its loaders with it) as the request arrives. A page opened in
        // a window is being shown: the program wakes for it first (leaving the previous page hid
        // it and put it to sleep), so its loaders fetch now rather than when the page's own
        // report of being shown comes, after its script ran. That report, under the id the tab
        // keeps, says which window shows it; this one names none. A prefetch is nobody looking.
        if (on_signal && r.method == "GET" && r.header("sec-purpose").empty())
            on_signal(PageSignal{.kind = PageSignal::Kind::visible, .window_id = {}, .view_id = {}});
        Page* page = view->page();
        page->start(*view);
        if (auto to = page->redirect(); to && to->starts_with('/') && !to->starts_with("//")) {
            view->teardown();
            auto moved = net::HttpResponse::empty(303);
            moved.headers.emplace_back("Location", *to);
            moved.headers.emplace_back("Cache-Control", "no-store");
            return ex.respond(std::move(moved));
        }
        if (r.method == "GET") newest_pages[view->window_id()] = view->id();
        const double started_ms = elapsed_ms(since);
        if (r.method == "HEAD") return finish_page(view, std::move(ex), {.start_ms = started_ms, .keep = false});
        // Step 3: loaders the page started may hold its first render a moment, so it comes
        // filled; the page is rendered when the last hold goes or when the wait is over.
        if (!view->first_render_held())
            return finish_page(view, std::move(ex), {.start_ms = started_ms, .keep = true});
        const std::string id = view->id();
        // A waiting view is not among the views yet: no stream can reach it and no older page
        // of the window can leave it before it is shown.
        auto& waiting = waiting_pages[id];
        waiting.view = view;
        waiting.exchange.emplace(std::move(ex));
        waiting.start_ms = started_ms;
        waiting.since = std::chrono::steady_clock::now();
        // The timer is the server's own (cancelled by stop()); the posted render asks
        // whether the server is still there.
        waiting.deadline = loop.clock().call_after(options.first_render_wait, [this, id] { render_waiting(id); });
        view->when_first_render_free([this, id, alive = std::weak_ptr<int>(life)] {
            loop.post([this, id, alive] {
                if (alive.lock()) render_waiting(id);
            });
        });
    }

    struct PageTiming {
        double start_ms = 0;  ///< the page's start (and the guard, and the router)
        double wait_ms = 0;   ///< waiting for the loaders' first answers
        bool keep = true;     ///< a GET: the view stays for its stream
    };

    static double elapsed_ms(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    }

    void render_waiting(const std::string& id) {
        auto it = waiting_pages.find(id);
        if (it == waiting_pages.end()) return;
        WaitingPage waiting = std::move(it->second);
        waiting_pages.erase(it);
        waiting.deadline.cancel();
        const auto& view = waiting.view;
        if (view->torn_down() || !view->page())
            return waiting.exchange->respond(net::HttpResponse::text(503, "Zorvane is stopping"));
        finish_page(view, std::move(*waiting.exchange),
                    {.start_ms = waiting.start_ms, .wait_ms = elapsed_ms(waiting.since), .keep = true});
    }

    // Renders the page into its document and answers with it.
    void finish_page(const std::shared_ptr<View>& view, net::Exchange ex, PageTiming timing) {
        const auto since = std::chrono::steady_clock::now();
        Page* page = view->page();
        Html content = page->render(*view);
        view->note_first_render();
        auto doc = render_document({.title = page->title(),
                                    .view_id = view->id(),
                                    .window_id = view->window_id(),
                                    .content = std::move(content),
                                    .in_shell = shell && shell->in_shell(),
                                    .request_token = request_token});
        auto response = net::HttpResponse::html(page->status(), doc.release());
        response.headers.emplace_back("Content-Security-Policy", page->embeds_script_widget() ? csp_with_widgets : csp);
        response.headers.emplace_back("Cache-Control", "no-store");
        // Scripts never read it; a link from a mail program or another site still carries it.
        response.headers.emplace_back("Set-Cookie",
                                      std::string(browser_cookie) + "=" + view->browser_id() + "; Path=/; Max-Age=" +
                                          std::to_string(browser_cookie_max_age_seconds) + "; HttpOnly; SameSite=Lax");
        // Where the core's time on the page went, for the browser's tools and the page-load
        // benchmark (durations only).
        response.headers.emplace_back("Server-Timing",
                                      fmt::format("start;dur={:.2f}, wait;dur={:.2f}, render;dur={:.2f}",
                                                  timing.start_ms, timing.wait_ms, elapsed_ms(since)));
        if (timing.keep)
            views.emplace(view->id(), view);
        else
            view->teardown();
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
        // An address naming this very content (see versioned_asset_path) never changes meaning;
        // any other is checked again on every use.
        const bool versioned = r.query_param("v") == std::optional<std::string>(std::string(asset->etag));
        response.headers.emplace_back("Cache-Control", versioned ? "public, max-age=31536000, immutable" : "no-cache");
        if (response.content_type.starts_with("text/html"))
            response.headers.emplace_back("Content-Security-Policy", csp);
        ex.respond(std::move(response));
        return true;
    }

    void open_events(const std::string& view_id, net::Exchange ex) {
        auto it = views.find(view_id);
        auto stream = ex.start_events();
        if (it == views.end()) {
            // The view is gone (left long ago, or the program restarted, or the id was made
            // up): the page reloads, and the stream ends once that is sent.
            stream->send(reload_event, "gone");
            if (orphan_streams.size() >= max_orphan_streams) {
                orphan_streams.front().stream->close_when_sent();
                orphan_streams.pop_front();
            }
            orphan_streams.push_back({std::move(stream), app->clock.steady()});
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

    void serve_file(const std::string& view_id, const std::string& name, net::Exchange ex) {
        auto it = views.find(view_id);
        if (it == views.end()) return ex.respond(net::HttpResponse::text(404, "Not found"));
        auto view = it->second;
        std::optional<net::HttpResponse> answer;
        if (Page* page = view->page()) answer = page->file(*view, name);
        if (!answer) return ex.respond(net::HttpResponse::text(404, "Not found"));
        // What a page offers is its user's own: never cached, never sniffed into another type.
        answer->headers.emplace_back("Cache-Control", "no-store");
        ex.respond(std::move(*answer));
    }

    void signal(const net::HttpRequest& r, net::Exchange ex) {
        const auto form = net::parse_form(r.body);
        PageSignal s{.kind = r.path == "/_online" ? PageSignal::Kind::online : PageSignal::Kind::activity,
                     .window_id = net::field(form, "window").value_or(""),
                     .view_id = net::field(form, "view").value_or("")};
        if (r.path == "/_visibility") {
            const auto state = net::field(form, "state").value_or("");
            if (state != "hidden" && state != "visible")
                return ex.respond(net::HttpResponse::text(400, "Unknown state"));
            s.kind = state == "hidden" ? PageSignal::Kind::hidden : PageSignal::Kind::visible;
            if (auto it = views.find(s.view_id); it != views.end())
                it->second->set_shown(s.kind == PageSignal::Kind::visible);
            // A page that its window has left for a newer one hides as it unloads, often after
            // the newer one was asked for: the window is still on screen.
            if (s.kind == PageSignal::Kind::hidden && !s.view_id.empty())
                if (auto it = newest_pages.find(s.window_id); it != newest_pages.end() && it->second != s.view_id)
                    return ex.respond(net::HttpResponse::empty(204));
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
        const std::string& window = view->window_id();
        const bool window_left = std::none_of(views.begin(), views.end(),
                                              [&](const auto& entry) { return entry.second->window_id() == window; });
        if (window_left) newest_pages.erase(window);
        if (window_left && on_window_gone) on_window_gone(window);
    }

    void sign_in_return(const net::HttpRequest& r, net::Exchange ex) {
        const bool taken = on_sign_in_return(r.query);
        auto answer = net::HttpResponse::html(taken ? 200 : 403, return_to_window_page(taken));
        answer.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
        answer.headers.emplace_back("Cache-Control", "no-store");
        ex.respond(std::move(answer));
    }

    // Makes room for one more view. A connected page that is shown is someone's real page
    // and is never dropped; views that never connected go first, then views whose stream
    // went, then connected pages that are hidden; among equals the window holding the most
    // views gives first (so one window opening pages cannot push out another's), then the
    // oldest. False when every view is a connected, shown page.
    bool make_room() {
        // Pages waiting for their first render count too.
        while (views.size() + waiting_pages.size() >= options.max_views) {
            std::unordered_map<std::string_view, std::size_t> per_window;
            for (const auto& [id, v] : views) ++per_window[v->window_id()];
            auto rank = [](const View& v) {
                if (!v.connected()) return v.ever_attached() ? 1 : 0;
                return v.shown() ? 3 : 2;
            };
            auto victim = views.end();
            auto before = [&](const View& a, const View& b) {
                if (rank(a) != rank(b)) return rank(a) < rank(b);
                const auto wa = per_window[a.window_id()], wb = per_window[b.window_id()];
                if (wa != wb) return wa > wb;
                return a.unattached_since() < b.unattached_since();
            };
            for (auto it = views.begin(); it != views.end(); ++it) {
                if (rank(*it->second) == 3) continue;
                if (victim == views.end() || before(*it->second, *victim->second)) victim = it;
            }
            if (victim == views.end()) return false;
            drop(victim->first);
        }
        return true;
    }

    // Page loads: a top-level navigation (any site may link to us), a request from our own
    // pages (htmx's boosted navigation), or a client that sends no fetch metadata at all.
    static bool page_load_allowed(const net::HttpRequest& r) {
        const auto site = r.header("sec-fetch-site");
        const auto dest = r.header("sec-fetch-dest");
        if (site.empty() && dest.empty()) return true;
        return dest == "document" || site == "same-origin" || site == "none";
    }

    // State changes come from our own documents only: same-origin by the browser's word
    // (Sec-Fetch-Site, or without it an Origin equal to ours), and carrying the request
    // token, which a page of another site cannot know. An empty answer means allowed.
    std::optional<std::string> refuse_state_change(const net::HttpRequest& r) const {
        const auto site = r.header("sec-fetch-site");
        if (!site.empty()) {
            if (site != "same-origin") return "cross-site request";
        } else {
            const auto origin = r.header("origin");
            if (origin.empty()) return "request without an origin";
            if (origin != "http://" + std::string(r.header("host"))) return "cross-origin request";
        }
        std::string_view token = r.header(request_token_header);
        std::string from_form;
        if (token.empty() && r.header("content-type").starts_with("application/x-www-form-urlencoded"))
            token = from_form = net::field(net::parse_form(r.body), request_token_field).value_or("");
        if (token.empty()) return "request without the page's token";
        if (!constant_time_equal(token, request_token)) return "request with a wrong token";
        return std::nullopt;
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
        std::erase_if(orphan_streams, [&](const OrphanStream& o) {
            if (!o.stream->is_open()) return true;
            if (now - o.since < orphan_grace) return false;
            o.stream->close_when_sent();
            return true;
        });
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
        // Actions carry a trade editor's chart images (up to five of 5 MB, base64).
        .body_limit = 40u << 20,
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
    // Pages still waiting go, and are answered (500) as their exchanges go.
    auto waiting = std::move(impl_->waiting_pages);
    impl_->waiting_pages.clear();
    for (auto& [id, w] : waiting) w.view->teardown();
    auto views = std::move(impl_->views);
    impl_->views.clear();
    for (auto& [id, v] : views) v->teardown();
    impl_->orphan_streams.clear();
    if (impl_->http) impl_->http->stop();
}

std::uint16_t UiServer::port() const { return impl_->http ? impl_->http->port() : 0; }

void UiServer::on_page_signal(std::function<void(const PageSignal&)> fn) { impl_->on_signal = std::move(fn); }

void UiServer::on_window_gone(std::function<void(const std::string&)> fn) { impl_->on_window_gone = std::move(fn); }

void UiServer::on_sign_in_return(std::function<bool(std::string_view)> fn) { impl_->on_sign_in_return = std::move(fn); }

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

const std::string& UiServer::request_token() const { return impl_->request_token; }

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
        if (!constant_time_equal(given, *secret)) {
            // A sign-in link of the window opened in a browser of this computer: its code goes
            // to the window, which holds the verifier; the browser learns nothing.
            const bool sign_in_return = impl_->on_sign_in_return && r.method == "GET" &&
                                        (r.path == "/" || r.path == "/reset-password") &&
                                        r.query_param("flow").has_value();
            if (sign_in_return) return impl_->sign_in_return(r, std::move(ex));
            return ex.respond(net::HttpResponse::text(403, "Forbidden"));
        }
    }
    // Step 2: anything but a read must come from one of our own documents.
    if (r.method != "GET" && r.method != "HEAD") {
        if (auto why = impl_->refuse_state_change(r)) {
            log::warn("[UiServer] Refused {} {}: {} (origin \"{}\", site \"{}\")", r.method, r.path, *why,
                      r.header("origin"), r.header("sec-fetch-site"));
            return ex.respond(net::HttpResponse::text(403, "Forbidden"));
        }
    }
    // Step 3: the view endpoints.
    if (auto vp = split_view_path(r.path)) {
        const auto& [view_id, rest] = *vp;
        if (rest == "events" && r.method == "GET") return impl_->open_events(view_id, std::move(ex));
        if (rest.starts_with("action/") && r.method == "POST")
            return impl_->run_action(view_id, rest.substr(7), r, std::move(ex));
        if (rest.starts_with("file/") && r.method == "GET") return impl_->serve_file(view_id, rest.substr(5), std::move(ex));
        return ex.respond(net::HttpResponse::text(404, "Not found"));
    }
    if (r.path == "/_activity" || r.path == "/_visibility" || r.path == "/_online") {
        if (r.method != "POST") return ex.respond(net::HttpResponse::text(405, "Method not allowed"));
        return impl_->signal(r, std::move(ex));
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
    // Step 4: files, then pages.
    if (r.method != "GET" && r.method != "HEAD") {
        auto res = net::HttpResponse::text(405, "Method not allowed");
        res.headers.emplace_back("Allow", "GET, HEAD");
        return ex.respond(std::move(res));
    }
    if (impl_->serve_asset(r, ex)) return;
    impl_->serve_page(r, std::move(ex));
}

}  // namespace zv::app
