/*
 * Wraps each routed page in the frame: a sign-in guard chooses between the page, a sign-in card, a
 * loading screen and a redirect, and the layout's sidebar, drawer and header parts are registered
 * as panels of the view that refresh when the app store, header status or session change.
 * FramedPage owns the inner page, the card and every subscription, so callbacks capturing the page
 * and the view end with it. A dismissible banner for signed-out visitors sits above each page, the
 * not-found page included. add_frame_routes builds one such page per route of the table from the
 * given factories.
 */
#include "app/frame/frame.hpp"

#include "app/ui/document.hpp"
#include "app/ui/not_found_page.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/frame/navigation.hpp"
#include "app/frame/prefetch.hpp"
#include "app/local_store.hpp"
#include "app/session/address_sign_in.hpp"
#include "app/session/flash.hpp"
#include "app/session/session_service.hpp"
#include "app/session/sign_in_card.hpp"
#include "app/ui/view.hpp"
#include "app/ui/window_state.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace zv::app {

namespace {

// Window-state key that makes the prefetch run once per window, whichever page comes first.
constexpr std::string_view prefetch_started_key = "zv-prefetch-started";

// Rebuilds the address with each query key and value encoded, "?" before the first pair and "&"
// before the rest: path "/x" with a=1, b=2 gives "/x?a=1&b=2".
std::string path_with_query(const RouteMatch& m) {
    std::string out = m.path;
    for (std::size_t i = 0; i < m.query.size(); ++i)
        out += (i ? "&" : "?") + net::url_encode(m.query[i].first) + "=" + net::url_encode(m.query[i].second);
    return out;
}

// The encoded text after the first "?", or empty when the match has no query.
std::string raw_query(const RouteMatch& m) {
    const std::string full = path_with_query(m);
    const auto q = full.find('?');
    return q == std::string::npos ? std::string{} : full.substr(q + 1);
}

// Hidden while signed in or while the session is still loading; any stored value other than "true"
// counts as not dismissed.
bool banner_visible(View& view) {
    const SessionService& s = view.app().session;
    if (s.is_authenticated() || s.loading()) return false;
    return view.window().get(banner_dismissed_key) != "true";
}

/// A route whose page a later version brings: its title and a plain line.
class PlaceholderPage final : public Page {
public:
    explicit PlaceholderPage(std::string title) : title_(std::move(title)) {}
    Html render(View&) override {
        return el("div", {{"class", "page placeholder"}}, el("h1", {{"class", "page__title"}}, title_),
                  el("p", {{"class", "muted"}, {"data-testid", "placeholder"}}, "This page is not available yet."));
    }
    std::string title() const override { return title_ + " - Zorvane"; }

private:
    std::string title_;
};

/// One route of the table: guard, layout and the page inside.
class FramedPage final : public Page {
public:
    FramedPage(const RouteEntry& entry, const PageFactory* inner, RouteMatch match)
        : entry_(entry), inner_factory_(inner), match_(std::move(match)) {}

    // Order matters: the guard decides first, and a redirect returns before any flash, store
    // write, panel or subscription is made. The loading outcome starts neither the page nor the
    // card; the session subscription below navigates again once the guard decides otherwise.
    void start(View& view) override {
        AppContext& app = view.app();
        outcome_ = guard_outcome(entry_.sign_in, app.session.loading(), app.session.is_authenticated());
        if (outcome_ == GuardOutcome::redirect_to_auth) {
            redirect_ = auth_redirect(match_.path, raw_query(match_));
            return;
        }
        show_flashed(view);
        // Layout effects: the page shown, and data marked live.
        app.app_store.set_last_viewed_page(match_.path);
        app.app_store.set_data_status("live");
        // The route pattern is compared, not the address, so any query on the changelog route
        // still counts.
        if (match_.pattern == changelog_item().path) {
            // Opening the changelog marks the current version seen.
            if (auto saved = app.local_store.set(changelog_viewed_key, changelog_version); !saved)
                log::warn("Failed to store the changelog version: {}", saved.error().message);
        }
        start_prefetch(view);
        register_panels(view);
        subscribe(view);
        // A sign-in that came back in the address ("?flow=...&code=..."): the answer decides
        // where the page goes.
        if (finish_address_sign_in(view, [this, &view](Result<SignInFlow> r) { landed(view, r); })) navigating_ = true;
        if (outcome_ == GuardOutcome::page) {
            if (inner_factory_) inner_ = (*inner_factory_)(match_);
            // A route without a factory, or a factory that returns nothing, shows the placeholder
            // under the route's title.
            if (!inner_) inner_ = std::make_unique<PlaceholderPage>(std::string(entry_.title));
            inner_->start(view);
        } else if (outcome_ == GuardOutcome::sign_in_card) {
            // The address keeps its query, so a user who signs in on the card comes back to
            // exactly this page.
            const std::string self = path_with_query(match_);
            // The card is a member of this page, so its callback never outlives it.
            card_.emplace(SignInCard::Options{.on_signed_in = [this, self](View& v) { go(v, self); }});
            card_->start(view);
        }
    }

    Html render(View& view) override {
        // The loading screen replaces the whole frame, banner included.
        if (outcome_ == GuardOutcome::loading) return render_loading_screen();
        Html content;
        if (outcome_ == GuardOutcome::page && inner_)
            content = inner_->render(view);
        else if (outcome_ == GuardOutcome::sign_in_card && card_)
            content = render_delayed_notice() + card_->render(view);
        Html banner = render_public_banner_panel(view);
        // Routes without the layout get only the banner and the main area; no layout panels are
        // rendered.
        if (!entry_.layout)
            return el("div", {{"class", "frame"}}, banner,
                      el("main", {{"id", "main"}, {"class", "layout__main"}}, content));
        return el(
            "div", {{"class", "frame"}}, banner,
            el("div", {{"class", "layout"}}, view.render_panel("frame-sidebar", {.class_name = "panel frame-contents"}),
               view.render_panel("frame-drawer", {.class_name = "panel frame-contents"}),
               el("div", {{"class", "layout__column"}},
                  el("header", {{"class", "app-header"}},
                     view.render_panel("frame-search", {.class_name = "panel app-header__search"}),
                     view.render_panel("frame-status", {.class_name = "panel app-header__status"}),
                     view.render_panel("frame-user", {.class_name = "panel app-header__user"})),
                  el("main", {{"id", "main"}, {"class", "layout__main"}, {"tabindex", "-1"}}, content))));
    }

    std::string title() const override {
        if (inner_) return inner_->title();
        return std::string(entry_.title) + " - Zorvane";
    }
    // The card and loading outcomes have no inner page and answer 200.
    int status() const override { return inner_ ? inner_->status() : 200; }
    std::optional<std::string> redirect() const override {
        // The guard's redirect wins over anything the inner page asks for.
        if (redirect_) return redirect_;
        return inner_ ? inner_->redirect() : std::nullopt;
    }

    void on_action(View& view, std::string_view name, const Form& form) override {
        // Frame actions arrive with the prefix removed; `frame_action` adds it back for the banner
        // check.
        if (name.starts_with(frame_action_prefix))
            return frame_action(view, name.substr(frame_action_prefix.size()), form);
        if (name == session_fragment_action) {
            if (take_address_fragment(view, net::field(form, "fragment").value_or(""),
                                      [this, &view](Result<SignInFlow> r) { landed(view, r); }))
                navigating_ = true;
            return;
        }
        // The card sees the action first; what it handles never reaches the inner page.
        if (card_ && card_->on_action(view, name, form)) return;
        if (inner_) inner_->on_action(view, name, form);
    }

    // Files are the page's only while the guard shows the page.
    std::optional<net::HttpResponse> file(View& view, std::string_view name) override {
        if (outcome_ != GuardOutcome::page || !inner_) return std::nullopt;
        return inner_->file(view, name);
    }

private:
    // Built afresh on each panel render from the app store, header status, local store and
    // session, so panels always show current values.
    LayoutModel model(View& view) const {
        AppContext& app = view.app();
        LayoutModel m;
        m.path = match_.path;
        const AppStateValues& state = app.app_store.state();
        m.collapsed = state.sidebar_collapsed;
        m.ticker = state.selected_ticker;
        m.timeframe = state.selected_timeframe;
        m.market_regime = state.market_regime;
        m.data_label = std::string(data_status_label(app.header_status.market_source(), state.data_status));
        m.macro_score = app.header_status.macro_score();
        m.dormant = app.header_status.dormant();
        m.changelog_new = changelog_badge_visible(app.local_store.get(changelog_viewed_key));
        if (const SessionService& s = app.session; s.is_authenticated()) {
            m.signed_in = true;
            m.email = s.user()->email;
            if (const auto& p = s.profile()) {
                m.display_name = p->display_name;
                m.avatar_url = p->avatar_url;
            }
        }
        return m;
    }

    void register_panels(View& view) {
        // Renderers read this page, which lives as long as the view.
        add_public_banner(view);
        // The banner is registered for every route; the layout panels only for routes that use the
        // layout.
        if (!entry_.layout) return;
        view.panel("frame-sidebar", [this, &view] {
            return render_sidebar(model(view), view_action_url(view.id(), "frame-toggle-sidebar").str());
        });
        view.panel("frame-drawer", [this, &view] { return render_drawer(model(view)); });
        view.panel("frame-search", [this, &view] {
            return render_search(model(view), view_action_url(view.id(), "frame-search").str());
        });
        view.panel("frame-status", [this, &view] { return render_header_status(model(view)); });
        view.panel("frame-user", [this, &view] {
            return render_user_area(model(view), view_action_url(view.id(), "frame-sign-out").str());
        });
    }

    void subscribe(View& view) {
        AppContext& app = view.app();
        // Subscriptions are members of this page and end with it, before the view goes.
        subs_.push_back(
            app.app_store.on_change([this, &view, last = app.app_store.state()](const AppStateValues& s) mutable {
                if (!entry_.layout) return;
                if (s.sidebar_collapsed != last.sidebar_collapsed) view.refresh("frame-sidebar");
                if (s.selected_ticker != last.selected_ticker) view.refresh("frame-search");
                if (s.selected_timeframe != last.selected_timeframe || s.market_regime != last.market_regime)
                    view.refresh("frame-status");
                if (s.data_status != last.data_status) {
                    view.refresh("frame-status");
                    view.refresh("frame-sidebar");
                    view.refresh("frame-drawer");
                }
                last = s;
            }));
        subs_.push_back(app.header_status.on_change([this, &view] {
            if (!entry_.layout) return;
            view.refresh("frame-status");
            view.refresh("frame-sidebar");
            view.refresh("frame-drawer");
        }));
        subs_.push_back(app.session.on_change([this, &view] {
            const SessionService& s = view.app().session;
            view.refresh("frame-banner");
            if (entry_.layout) view.refresh("frame-user");
            // A guard that decided otherwise before asks again: a user who signed in
            // sees the page, one who signed out no longer does (unless a sign-in of the
            // window is finishing, which moves on by itself).
            const auto now = guard_outcome(entry_.sign_in, s.loading(), s.is_authenticated());
            // Navigating to its own address rebuilds the page under the new guard outcome; skipped
            // while this page already navigates or a window sign-in is finishing.
            if (now != outcome_ && !navigating_ && !s.window_sign_in_running()) go(view, path_with_query(match_));
        }));
        // The subscription is a member of this page, which lives as long as the view.
        subs_.push_back(follow_window_sign_ins(view, [this, &view](const Result<SignInFlow>& r) { landed(view, r); }));
    }

    void start_prefetch(View& view) {
        AppContext& app = view.app();
        // The key is set before the prefetch runs, so a page started during it does not run it
        // again.
        if (view.window().get(prefetch_started_key)) return;
        view.window().set(prefetch_started_key, "true");
        app.prefetch.run(view.window_id());
    }

    void go(View& view, std::string path) {
        // Only the first navigation of a page goes through; later calls are ignored.
        if (navigating_) return;
        navigating_ = true;
        view.navigate(std::move(path));
    }

    void frame_action(View& view, std::string_view name, const Form& form) {
        AppContext& app = view.app();
        if (public_banner_action(view, std::string(frame_action_prefix) + std::string(name))) {
            return;
        } else if (name == "toggle-sidebar") {
            app.app_store.toggle_sidebar();
        } else if (name == "search") {
            const std::string typed = net::field(form, "q").value_or("");
            // When the text is no symbol, a blank search does nothing quietly and anything else
            // gets an error toast.
            auto target = search_submit(typed, match_.path);
            if (!target) {
                if (!base::trim(typed).empty())
                    view.toast(ShortToast{.kind = ShortToast::Kind::error,
                                          .message = "Not a ticker symbol",
                                          .description = "Use 1 to 20 letters, digits or . - : ^ = /"});
                return;
            }
            // The store gets the ticker before navigating, so the next page already reads it.
            app.app_store.set_ticker(target->symbol);
            go(view, target->path);
        } else if (name == "sign-out") {
            // Set before the asynchronous sign-out so the session change it causes does not
            // navigate back here; cleared again on error so the page stays usable.
            navigating_ = true;
            app.session.sign_out(view.guard([&view, this](std::optional<std::string> error) {
                if (error) {
                    navigating_ = false;
                    view.toast(ShortToast{.kind = ShortToast::Kind::error, .message = *error});
                    return;
                }
                flash(view, ShortToast{.kind = ShortToast::Kind::success, .message = "Signed out successfully"});
                view.navigate("/auth");
            }));
        }
    }

    // A sign-in that came back in the address finished: on to its landing (replacing the
    // address with the code), or the reason it did not.
    void landed(View& view, const Result<SignInFlow>& r) {
        // Only a successful sign-in counts as navigating; after a failure later session changes
        // may still move the page.
        navigating_ = r.has_value();
        land_after_sign_in(view, r);
    }

    RouteEntry entry_;
    const PageFactory* inner_factory_;
    RouteMatch match_;
    GuardOutcome outcome_ = GuardOutcome::page;
    std::optional<std::string> redirect_;
    std::unique_ptr<Page> inner_;
    std::optional<SignInCard> card_;
    std::vector<base::Subscription> subs_;
    bool navigating_ = false;
};

/// "404" with the public-mode banner above it, as every other page has.
class FramedNotFoundPage final : public Page {
public:
    explicit FramedNotFoundPage(const RouteMatch& match) : inner_(make_not_found_page(match)) {}

    void start(View& view) override {
        inner_->start(view);
        add_public_banner(view);
        // The subscription is a member of this page and ends with it.
        sub_ = view.app().session.on_change([&view] { view.refresh("frame-banner"); });
    }
    Html render(View& view) override { return render_public_banner_panel(view) + inner_->render(view); }
    std::string title() const override { return inner_->title(); }
    int status() const override { return inner_->status(); }
    // Only the banner's dismiss action is handled; every other action is ignored.
    void on_action(View& view, std::string_view name, const Form&) override { (void)public_banner_action(view, name); }

private:
    std::unique_ptr<Page> inner_;
    base::Subscription sub_;
};

}  // namespace

std::unique_ptr<Page> make_frame_not_found_page(const RouteMatch& match) {
    return std::make_unique<FramedNotFoundPage>(match);
}

void add_public_banner(View& view) {
    // The renderer only reads the view it is registered with.
    view.panel("frame-banner", [&view] {
        return banner_visible(view) ? render_public_banner(view_action_url(view.id(), "frame-dismiss-banner").str())
                                    : Html();
    });
}

Html render_public_banner_panel(View& view) {
    return view.render_panel("frame-banner", {.class_name = "panel frame-contents"});
}

bool public_banner_action(View& view, std::string_view name) {
    if (name != "frame-dismiss-banner") return false;
    // The dismissal lives in window state, so it lasts for the window across pages.
    view.window().set(banner_dismissed_key, "true");
    view.refresh("frame-banner");
    return true;
}

void add_frame_routes(Router& router, std::map<std::string, PageFactory, std::less<>> pages) {
    // The factories live in this shared map for as long as the router's routes do.
    auto shared = std::make_shared<std::map<std::string, PageFactory, std::less<>>>(std::move(pages));
    for (const RouteEntry& entry : route_table()) {
        const auto it = shared->find(entry.pattern);
        const PageFactory* inner = it == shared->end() ? nullptr : &it->second;
        // These two are registered only when a factory is given; every other route is framed even
        // without one and shows the placeholder.
        if (entry.pattern == "/auth" || entry.pattern == "/reset-password") {
            // The sign-in pages stand outside the guard and the layout.
            if (inner)
                router.add(std::string(entry.pattern), [shared, inner](const RouteMatch& m) { return (*inner)(m); });
            continue;
        }
        router.add(std::string(entry.pattern), [shared, entry, inner](const RouteMatch& m) -> std::unique_ptr<Page> {
            return std::make_unique<FramedPage>(entry, inner, m);
        });
    }
}

}  // namespace zv::app
