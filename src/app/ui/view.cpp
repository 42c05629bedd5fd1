#include "app/ui/view.hpp"

#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "net/http_server.hpp"

namespace zv::app {

namespace {
// Events kept for a stream that has not connected yet; older ones beyond this are dropped.
constexpr std::size_t max_pending_events = 32;
// Characters of a view's id its load line carries.
constexpr std::size_t logged_id_chars = 8;
}  // namespace

View::View(AppContext& app, std::string id, std::string window_id, RouteMatch route)
    : app_(app),
      id_(std::move(id)),
      window_id_(std::move(window_id)),
      route_(std::move(route)),
      unattached_since_(app.clock.steady()) {}

View::~View() { teardown(); }

WindowState& View::window() { return app_.windows.get_or_create(window_id_); }

std::string View::panel_id(std::string_view name) { return "panel-" + std::string(name); }

void View::panel(std::string name, std::function<Html()> render) {
    for (auto& p : panels_) {
        if (p.name == name) {
            p.render = std::move(render);
            return;
        }
    }
    panels_.push_back({std::move(name), std::move(render)});
}

const View::Panel* View::find_panel(std::string_view name) const {
    for (const auto& p : panels_)
        if (p.name == name) return &p;
    return nullptr;
}

Html View::render_panel(std::string_view name, const PanelOptions& options) {
    const Panel* p = find_panel(name);
    if (!p) {
        log::error("Page rendered unknown panel {}", name);
        return {};
    }
    const std::string id = panel_id(name);
    Html content = p->render();
    // Whatever carries this rendering to the page (the first page, or a panel around it that
    // is pushed) makes a push of the same HTML needless.
    remember_shown(name, content.str());
    return el("section", {{"id", id}, {"class", options.class_name}, {"sse-swap", id}, {"hx-swap", "morph:innerHTML"}},
              std::move(content));
}

void View::remember_shown(std::string_view name, std::string html) {
    if (auto it = shown_html_.find(name); it != shown_html_.end())
        it->second = std::move(html);
    else
        shown_html_.emplace(std::string(name), std::move(html));
    if (auto it = pending_panels_.find(name); it != pending_panels_.end()) pending_panels_.erase(it);
}

void View::refresh(std::string_view name) {
    if (torn_down_) return;
    if (first_change_ms_ < 0) first_change_ms_ = elapsed_ms();
    const Panel* p = find_panel(name);
    if (!p) {
        log::error("Refresh of unknown panel {}", name);
        return;
    }
    // A panel the page has never had waits for the stream without a rendering of its own:
    // the stream's flush or the first page renders it then, from the newest state.
    if (!connected() && !shown_html_.contains(name)) {
        pending_panels_.emplace(name);
        return;
    }
    std::string html = p->render().release();
    if (auto it = shown_html_.find(name); it != shown_html_.end() && it->second == html) {
        // The page shows this already (perhaps again, after changes that went back).
        if (auto pending = pending_panels_.find(name); pending != pending_panels_.end()) pending_panels_.erase(pending);
        return;
    }
    if (!connected()) {
        pending_panels_.emplace(name);
        return;
    }
    const std::string id = panel_id(name);
    // The panel's id is its coalescing key: a slow page gets only the newest rendering.
    stream_->send(id, html, id);
    remember_shown(name, std::move(html));
}

double View::elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - made_).count();
}

std::shared_ptr<void> View::hold_first_render() {
    if (torn_down_ || first_render_done_) return nullptr;
    ++first_render_holds_;
    // A hold points at a tag (so it tests true, unlike the empty one); it may outlive the
    // view and then lets go of nothing.
    static char hold_tag = 0;
    return std::shared_ptr<void>(&hold_tag, [weak = weak_from_this()](void*) {
        if (auto self = weak.lock()) self->release_first_render_hold();
    });
}

void View::release_first_render_hold() {
    if (first_render_holds_ == 0 || --first_render_holds_ > 0) return;
    schedule_first_render();
}

void View::schedule_first_render() {
    if (first_render_done_ || !on_first_render_free_) return;
    if (auto fn = std::exchange(on_first_render_free_, nullptr)) fn();
}

void View::when_first_render_free(std::function<void()> fn) {
    if (torn_down_) return;
    on_first_render_free_ = std::move(fn);
    if (first_render_holds_ == 0) schedule_first_render();
}

void View::note_first_render() {
    first_render_done_ = true;
    on_first_render_free_ = nullptr;
    if (rendered_ms_ < 0) rendered_ms_ = elapsed_ms();
}

void View::every(base::Millis interval, std::function<void()> fn) {
    if (torn_down_) return;
    timers_.push_back(app_.clock.call_every(interval, std::move(fn)));
}

void View::after(base::Millis delay, std::function<void()> fn) {
    if (torn_down_) return;
    std::erase_if(timers_, [](const base::Timer& t) { return !t.active(); });
    timers_.push_back(app_.clock.call_after(delay, std::move(fn)));
}

void View::on_teardown(std::function<void()> fn) {
    if (torn_down_) {
        fn();
        return;
    }
    teardown_.push_back(std::move(fn));
}

void View::toast(const TitledToast& t) {
    // One titled toast at a time: an unsent one is replaced by the newer.
    emit({std::string(titled_toast_event), render_toast(t).release(), true});
}

void View::toast(const ShortToast& t) { emit({std::string(short_toast_event), render_toast(t).release(), false}); }

void View::navigate(std::string path, History history) {
    if (!Url::checked(path) || !path.starts_with('/')) {
        log::warn("Refused navigation to a non-local address");
        return;
    }
    // One navigation at a time: a newer one replaces one not yet sent.
    std::erase_if(pending_events_,
                  [](const Event& p) { return p.name == navigate_event || p.name == navigate_replace_event; });
    emit({std::string(history == History::replace ? navigate_replace_event : navigate_event), std::move(path), true});
}

void View::emit(Event e) {
    if (torn_down_) return;
    if (connected()) {
        stream_->send(e.name, e.data, e.replace_same_name ? std::string_view(e.name) : std::string_view{});
        return;
    }
    if (e.replace_same_name) std::erase_if(pending_events_, [&](const Event& p) { return p.name == e.name; });
    pending_events_.push_back(std::move(e));
    while (pending_events_.size() > max_pending_events) pending_events_.pop_front();
}

void View::attach(std::unique_ptr<net::SseStream> stream) {
    if (torn_down_) return;
    if (attached_ms_ < 0) attached_ms_ = elapsed_ms();
    if (stream_) stream_->close();
    stream_ = std::move(stream);
    // A page that comes back may have missed pushes sent on its old stream.
    if (ever_attached_) shown_html_.clear();
    ever_attached_ = true;
    flush();
}

void View::flush() {
    if (!connected()) return;
    auto panels = std::move(pending_panels_);
    pending_panels_.clear();
    for (const auto& name : panels) refresh(name);
    auto events = std::move(pending_events_);
    pending_events_.clear();
    for (auto& e : events) emit(std::move(e));
}

bool View::connected() const { return stream_ && stream_->is_open(); }

void View::detach() {
    if (stream_) stream_->close();
    stream_.reset();
    unattached_since_ = app_.clock.steady();
}

void View::teardown() {
    if (torn_down_) return;
    torn_down_ = true;
    on_first_render_free_ = nullptr;
    // How the page's load went (-1: never). The id opens the view's stream and files, so
    // only its first characters are written, enough to tell views apart.
    if (ever_attached_)
        log::info("[View] {} {}: rendered after {:.1f} ms, first answer after {:.1f} ms, stream after {:.1f} ms",
                  id_.substr(0, logged_id_chars), route_.path, rendered_ms_, first_change_ms_, attached_ms_);
    // Step 1: stop the clock-driven work first, so nothing fires while the rest goes.
    timers_.clear();
    // Step 2: let subscriptions and loaders let go, then what the view held for them.
    auto callbacks = std::move(teardown_);
    for (auto& fn : callbacks) fn();
    locals_.clear();
    // Step 3: end the stream, then drop the page and the renderers that may point into it.
    if (stream_) stream_->close();
    stream_.reset();
    panels_.clear();
    page_.reset();
    pending_panels_.clear();
    pending_events_.clear();
    shown_html_.clear();
}

}  // namespace zv::app
