/*
 * Serves the watchlist page as seven named panels; every renderer builds a fresh WatchlistModel
 * from this page's fields and the store's data. Form actions arrive in on_action, which either
 * changes page state or starts a store request, and then refreshes only the panels it affects.
 * Each store request completes through a view.guard callback that clears the matching busy flag,
 * toasts the result and refreshes panels. The store's own change callback drops selections and the
 * sheet for symbols that are gone, and redraws every panel except the toolbar. start must run
 * before any action, since it sets view_ and creates the store.
 */
#include "pages/watchlists/watchlist_page.hpp"

#include "analytics/watchlists/watchlist_figures.hpp"
#include "app/data/data_services.hpp"
#include "app/frame/header_status.hpp"
#include "app/watchlists/watchlist_store.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "pages/watchlists/watchlist_render.hpp"
#include "wire/watchlists/watchlist_wire.hpp"

#include <fmt/format.h>

namespace zv::pages::watchlists {

namespace actions = watchlist_actions;
namespace fig = analytics::watchlists;
namespace ww = wire::watchlists;
using app::el;
using app::Html;
using app::ShortToast;
using app::watchlists::WatchlistStore;

namespace {

// A missing field reads as an empty string, so callers test for emptiness, not presence.
std::string field_of(const app::Form& form, std::string_view name) { return net::field(form, name).value_or(""); }

// These are the panel ids registered in start; refresh_all and store_changed walk this list, so a
// new panel must be added here as well as in start.
constexpr std::string_view panels[] = {"wl-sidebar", "wl-toolbar", "wl-table", "wl-compare", "wl-sheet", "wl-drawer", "wl-dialogs"};

class WatchlistPage final : public app::Page {
public:
    explicit WatchlistPage(app::RouteMatch match) : match_(std::move(match)) {}

    // view_ is set and the panels are registered before the store exists. A renderer that runs in
    // between gets a null store_ from model(), which reports it as loading.
    void start(app::View& view) override {
        view_ = &view;
        // The renderers read this page, which lives as long as the view.
        view.panel("wl-sidebar", [this] { return render_sidebar(model()); });
        view.panel("wl-toolbar", [this] { return render_toolbar(model()); });
        view.panel("wl-table", [this] { return render_table(model()); });
        view.panel("wl-compare", [this] { return render_compare_bar(model()); });
        view.panel("wl-sheet", [this] { return render_sheet(model()); });
        view.panel("wl-drawer", [this] { return render_drawer(model()); });
        view.panel("wl-dialogs", [this] { return render_dialogs(model()); });
        // The store is this page's and goes with it; its callback reads this page.
        store_ = std::make_unique<WatchlistStore>(view.app().data, view.app().session, [this] { store_changed(); });
    }

    // Layout: the sidebar, then a main column with toolbar and table, followed by the drawer,
    // compare bar, sheet and dialogs.
    Html render(app::View& view) override {
        return el("div", {{"class", "page wl-page"}, {"data-testid", "watchlist-page"}},
                  view.render_panel("wl-sidebar", {.class_name = "panel wl-page__sidebar"}),
                  el("div", {{"class", "stack wl-page__main"}}, view.render_panel("wl-toolbar"), view.render_panel("wl-table")),
                  view.render_panel("wl-drawer"), view.render_panel("wl-compare"), view.render_panel("wl-sheet"),
                  view.render_panel("wl-dialogs"));
    }

    std::string title() const override { return "Watchlist | Zorvane"; }

    // Dispatches on the action name; an unknown name does nothing. Each branch redraws only the
    // panels its state feeds, or leaves that to the helper it calls.
    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        const std::string symbol = field_of(form, "symbol");
        if (name == actions::select_list) {
            const std::string id = field_of(form, "id");
            // An empty id is passed as nullopt. Paging, the selection and the sheet all refer to
            // the previous list, so they are reset and every panel is redrawn.
            store_->set_active(id.empty() ? std::nullopt : std::optional<std::string>(id));
            page_ = 0;
            selected_.clear();
            sheet_.clear();
            refresh_all();
        } else if (name == actions::new_open) {
            dialog_ = ListDialog{.open = true};
            view.refresh("wl-dialogs");
        } else if (name == actions::edit_open) {
            // Only a known list that is not the default opens the edit dialog. Otherwise dialog_
            // is unchanged, though the panel is still redrawn.
            if (const Watchlist* w = list_of(field_of(form, "id")); w && !w->is_default)
                dialog_ = ListDialog{.open = true, .edit_id = w->id, .name = w->name, .category = w->category,
                                     .description = w->description};
            view.refresh("wl-dialogs");
        } else if (name == actions::dialog_close) {
            // A dialog whose save is in flight cannot be closed. The refresh still runs.
            if (!dialog_.busy) dialog_ = {};
            view.refresh("wl-dialogs");
        } else if (name == actions::dialog_save) {
            save_dialog(form);
        } else if (name == actions::delete_ask) {
            // Default lists can never become the pending deletion.
            if (const Watchlist* w = list_of(field_of(form, "id")); w && !w->is_default) delete_id_ = w->id;
            view.refresh("wl-dialogs");
        } else if (name == actions::delete_cancel) {
            // Cancel is ignored while a delete request is running, so the confirmation stays until
            // it answers.
            if (!deleting_) delete_id_.reset();
            view.refresh("wl-dialogs");
        } else if (name == actions::delete_confirm) {
            confirm_delete();
        } else if (name == actions::filter) {
            filter_ = field_of(form, "filter");
            // Filtering returns to the first page, so a page index past the shorter result is
            // never kept.
            page_ = 0;
            view.refresh("wl-table");
        } else if (name == actions::table_page) {
            // A missing or unparsable page number becomes 0.
            page_ = base::parse_integer<std::size_t>(field_of(form, "page")).value_or(0);
            view.refresh("wl-table");
        } else if (name == actions::add) {
            add(field_of(form, "symbol"));
        } else if (name == actions::remove) {
            remove(symbol);
        } else if (name == actions::import_file) {
            import_file(field_of(form, "csv"));
        } else if (name == actions::link_toggle) {
            link_open_ = !link_open_;
            view.refresh("wl-toolbar");
        } else if (name == actions::link_import) {
            import_link(field_of(form, "url"));
        } else if (name == actions::analyze) {
            analyze();
        } else if (name == actions::mode) {
            // advanced_ starts true, so the first toggle switches to the simpler mode. Both the
            // toolbar and the table depend on it.
            advanced_ = !advanced_;
            view.refresh("wl-toolbar");
            view.refresh("wl-table");
        } else if (name == actions::select) {
            // Only symbols currently in the list can be toggled into the selection.
            if (store_->data() && find(symbol)) selected_ = fig::toggle_selection(std::move(selected_), symbol);
            view.refresh("wl-compare");
            view.refresh("wl-table");
        } else if (name == actions::selection_clear) {
            selected_.clear();
            view.refresh("wl-compare");
            view.refresh("wl-table");
        } else if (name == actions::compare) {
            compare();
        } else if (name == actions::verdict_close) {
            // Closing the verdict also clears the selection it was made from.
            verdict_.reset();
            selected_.clear();
            view.refresh("wl-compare");
            view.refresh("wl-table");
        } else if (name == actions::sheet_open) {
            // An unknown symbol leaves the current sheet as it is.
            if (find(symbol)) sheet_ = symbol;
            view.refresh("wl-sheet");
        } else if (name == actions::sheet_close) {
            sheet_.clear();
            view.refresh("wl-sheet");
        } else if (name == actions::drawer_open) {
            open_drawer(symbol);
        } else if (name == actions::drawer_close) {
            // Resetting the drawer clears its symbol, so a pending articles answer finds a
            // mismatch and is dropped.
            drawer_ = {};
            view.refresh("wl-drawer");
        }
    }

private:
    // Builds a fresh snapshot for each render. data, pulse, heat, dialog and drawer point into the
    // store or this page, so the model must not outlive either of them.
    WatchlistModel model() const {
        WatchlistModel m;
        m.view_id = view_->id();
        m.data = store_ && store_->data() ? &*store_->data() : nullptr;
        m.load_error = store_ ? store_->load_error() : std::string();
        // Loading means there is neither data nor a load error; once either exists, loading is
        // false.
        m.loading = !m.data && m.load_error.empty();
        m.pulse = store_ ? &store_->pulse() : nullptr;
        m.heat = store_ ? &store_->heat() : nullptr;
        m.active_id = store_ ? store_->active_id() : std::nullopt;
        m.filter = filter_;
        m.add_text = add_text_;
        m.adding = adding_;
        m.added = added_;
        m.demo_market = view_->app().header_status.market_source() == app::MarketSource::demo;
        m.link_open = link_open_;
        m.link_text = link_text_;
        m.link_importing = link_importing_;
        m.analyzing = analyzing_;
        m.advanced = advanced_;
        m.selected = selected_;
        m.verdict = verdict_;
        m.verdict_source = verdict_source_;
        m.comparing = comparing_;
        m.page = page_;
        m.dialog = &dialog_;
        m.delete_id = delete_id_;
        m.deleting = deleting_;
        m.sheet_symbol = sheet_;
        m.drawer = &drawer_;
        // The current time is given in milliseconds since the epoch, read from the view's clock.
        m.now_ms = std::chrono::duration_cast<base::Millis>(view_->clock().now().time_since_epoch()).count();
        return m;
    }

    // Linear search over the loaded items; returns null when no store or data exists yet.
    const Item* find(std::string_view symbol) const {
        if (!store_ || !store_->data()) return nullptr;
        for (const auto& i : store_->data()->items)
            if (i.symbol == symbol) return &i;
        return nullptr;
    }
    // An empty id never matches, even if a list had one.
    const Watchlist* list_of(std::string_view id) const {
        if (!store_ || !store_->data() || id.empty()) return nullptr;
        for (const auto& w : store_->data()->watchlists)
            if (w.id == id) return &w;
        return nullptr;
    }

    void store_changed() {
        if (!store_) return;  // the store reports while it is being made
        // Selections and the sheet follow the list: symbols no longer in it are let go.
        std::erase_if(selected_, [this](const std::string& s) { return !find(s); });
        // An open sheet whose symbol has left the list is closed.
        if (!sheet_.empty() && !find(sheet_)) sheet_.clear();
        // The toolbar holds only what the user typed and chose: it is left as it is.
        for (std::string_view p : panels)
            if (p != "wl-toolbar") view_->refresh(p);
    }

    void refresh_all() {
        // Every panel is redrawn, including the toolbar.
        for (std::string_view p : panels) view_->refresh(p);
    }

    void toast_ok(std::string message) { view_->toast(ShortToast{.kind = ShortToast::Kind::success, .message = std::move(message)}); }
    // An empty error message is replaced by the fallback. For example, a failed update with no
    // message shows "Request failed".
    void toast_error(const std::string& message, std::string_view fallback = "Request failed") {
        view_->toast(ShortToast{.kind = ShortToast::Kind::error, .message = message.empty() ? std::string(fallback) : message});
    }

    // --- Lists ---

    void save_dialog(const app::Form& form) {
        // Ignored unless the dialog is open and idle, so a repeated submit cannot start a second
        // request.
        if (!dialog_.open || dialog_.busy) return;
        dialog_.name = field_of(form, "name");
        dialog_.category = field_of(form, "category");
        // An unknown category is replaced by the default. The raw form values are stored first, so
        // a redraw keeps what was typed.
        if (!ww::is_category(dialog_.category)) dialog_.category = std::string(ww::default_category);
        dialog_.description = field_of(form, "description");
        const std::string name(base::trim(dialog_.name));
        const std::string description(base::trim(dialog_.description));
        // A name that is blank after trimming keeps the dialog open with its text and starts no
        // request.
        if (name.empty()) return view_->refresh("wl-dialogs");
        dialog_.busy = true;
        view_->refresh("wl-dialogs");
        // Editing keeps the dialog busy until the update answers. On failure it stays open with
        // its text; on success it is reset and closed.
        if (dialog_.edit_id) {
            store_->update(*dialog_.edit_id, name, dialog_.category, description, view_->guard([this](Result<void> r) {
                dialog_.busy = false;
                // The comma operator runs the error toast and then the refresh before returning.
                if (!r) return toast_error(r.error().message), view_->refresh("wl-dialogs");
                dialog_ = {};
                view_->refresh("wl-dialogs");
                toast_ok("Watchlist updated");
            }));
            return;
        }
        // The dialog is reset and closed at once; the new list becomes active when it is made.
        const std::string category = dialog_.category;
        // The category was copied out just before this line, because this reset clears dialog_
        // before create is called.
        dialog_ = {};
        store_->create(name, category, description,
                       view_->guard([this](Result<std::string> r) {
                           if (!r) return toast_error(r.error().message);
                           toast_ok("Watchlist created");
                           // An empty id from create leaves the active list unchanged.
                           if (!r->empty()) {
                               store_->set_active(*r);
                               page_ = 0;
                               selected_.clear();
                           }
                       }));
        view_->refresh("wl-dialogs");
    }

    void confirm_delete() {
        // Does nothing without a pending id or while a delete is running.
        if (!delete_id_ || deleting_) return;
        deleting_ = true;
        view_->refresh("wl-dialogs");
        store_->delete_list(*delete_id_, view_->guard([this](Result<void> r) {
            deleting_ = false;
            if (!r) {
                toast_error(r.error().message);
                return view_->refresh("wl-dialogs");
            }
            delete_id_.reset();
            toast_ok("Watchlist deleted");
            // A successful delete redraws every panel. On failure the confirmation stays open with
            // its id.
            refresh_all();
        }));
    }

    // --- Symbols ---

    void add(const std::string& typed) {
        // The typed text is kept, so a rejected entry stays in the field. It is cleared only after
        // a successful add.
        add_text_ = typed;
        const auto symbol = ww::watchlist_symbol(typed);
        // Blank input, or an add already in flight, only redraws the toolbar.
        if (base::trim(typed).empty() || adding_) return view_->refresh("wl-toolbar");
        if (!symbol) {
            toast_error("Enter a symbol of letters, digits and . - : ^ = / _ (at most 20 characters)");
            return view_->refresh("wl-toolbar");
        }
        // The duplicate check uses the normalised symbol against the current items, so " aapl" and
        // "AAPL" count as the same only if watchlist_symbol maps them alike.
        if (find(*symbol)) {
            toast_error(*symbol + " is already in this watchlist");
            return view_->refresh("wl-toolbar");
        }
        adding_ = true;
        view_->refresh("wl-toolbar");
        store_->add(*symbol, view_->guard([this, s = *symbol](Result<void> r) {
            adding_ = false;
            if (!r) {
                toast_error(r.error().message);
            } else {
                add_text_.clear();
                // added_ counts successful adds and is passed to the model as added.
                ++added_;
                toast_ok(s + " added");
            }
            view_->refresh("wl-toolbar");
        }));
    }

    void remove(const std::string& symbol) {
        // Symbols not in the list are ignored. No panel is refreshed in this method.
        if (!find(symbol)) return;
        store_->remove(symbol, view_->guard([this, symbol](Result<void> r) {
            if (!r) return toast_error(r.error().message);
            toast_ok(symbol + " removed");
        }));
    }

    // Normalised, once each and not already listed, as a single add would have it.
    std::vector<std::string> importable(const std::vector<std::string>& entries) const {
        // With no data loaded, nothing counts as already listed.
        std::vector<std::string> listed;
        if (store_->data())
            for (const auto& i : store_->data()->items) listed.push_back(i.symbol);
        return ww::plan_import(entries, listed).added;
    }

    // from_link decides whether the link's busy flag and text box are touched; file imports leave
    // both alone. After a failed link import the typed URL stays.
    void import_symbols(const std::vector<std::string>& symbols, bool from_link) {
        store_->import(symbols, view_->guard([this, from_link](Result<int> r) {
            if (from_link) {
                link_importing_ = false;
                view_->refresh("wl-toolbar");
            }
            if (!r) return toast_error(r.error().message);
            // For example, 3 symbols from a link gives "Imported 3 symbols from TradingView link".
            toast_ok("Imported " + std::to_string(*r) + " symbols" + (from_link ? " from TradingView link" : ""));
            if (from_link) {
                link_text_.clear();
                link_open_ = false;
                view_->refresh("wl-toolbar");
            }
        }));
    }

    void import_file(const std::string& text) {
        const auto entries = ww::parse_symbol_file(text);
        // A file with no entries is an error. A file whose symbols are all already listed reports
        // 0 as a success without sending a request.
        if (entries.empty()) return toast_error("No symbols were found in the file");
        const auto symbols = importable(entries);
        if (symbols.empty()) return toast_ok("Imported 0 symbols");
        import_symbols(symbols, false);
    }

    void import_link(const std::string& typed) {
        link_text_ = typed;
        const std::string url(base::trim(typed));
        // A blank URL, or an import already in flight, only redraws the toolbar.
        if (url.empty() || link_importing_) return view_->refresh("wl-toolbar");
        link_importing_ = true;
        view_->refresh("wl-toolbar");
        // link_importing_ stays true from here through import_symbols, which clears it. Only a
        // failed read or an empty result clears it in this callback.
        store_->read_link(url, view_->guard([this](Result<std::vector<std::string>> r) {
            if (!r) {
                link_importing_ = false;
                view_->refresh("wl-toolbar");
                return toast_error(r.error().message, "Import failed");
            }
            const auto symbols = importable(*r);
            if (symbols.empty()) {
                link_importing_ = false;
                link_text_.clear();
                link_open_ = false;
                view_->refresh("wl-toolbar");
                return toast_ok("Imported 0 symbols from TradingView link");
            }
            import_symbols(symbols, true);
        }));
    }

    // --- Analysis ---

    void analyze() {
        // Runs only when no analysis is in flight and the list has at least one item.
        if (analyzing_ || !store_->data() || store_->data()->items.empty()) return;
        analyzing_ = true;
        view_->refresh("wl-toolbar");
        store_->analyze(view_->guard([this](Result<int> r) {
            analyzing_ = false;
            view_->refresh("wl-toolbar");
            if (!r) return toast_error(r.error().message, "Analysis failed");
            // A result of zero symbols produces no toast.
            if (*r > 0) toast_ok("Analyzed " + std::to_string(*r) + " symbols");
        }));
    }

    void compare() {
        // A comparison needs at least two selected symbols and none already running.
        if (comparing_ || selected_.size() < 2) return;
        comparing_ = true;
        view_->refresh("wl-compare");
        store_->compare(selected_, view_->guard([this](Result<app::watchlists::Comparison> r) {
            comparing_ = false;
            if (!r) {
                toast_error(r.error().message, "Comparison failed");
            } else {
                // A failed comparison keeps the previous verdict and source.
                verdict_ = r->verdict;
                verdict_source_ = r->source;
            }
            view_->refresh("wl-compare");
        }));
    }

    void open_drawer(const std::string& symbol) {
        if (!find(symbol)) return;
        // The drawer opens at once in its loading state, before any articles arrive.
        drawer_ = NewsDrawer{.symbol = symbol, .loading = true};
        view_->refresh("wl-drawer");
        store_->articles(symbol, view_->guard([this, symbol](Result<std::vector<Article>> r) {
            if (drawer_.symbol != symbol) return;  // another symbol's drawer meanwhile
            // A failed read still ends loading, so the drawer never stays busy.
            drawer_.loading = false;
            // A failed read shows the drawer with no articles.
            if (!r)
                log::warn("[Watchlist] News for {} failed: {}", symbol, r.error().message);
            else
                drawer_.articles = std::move(*r);
            view_->refresh("wl-drawer");
        }));
    }

    app::RouteMatch match_;
    app::View* view_ = nullptr;
    // Created in start and owned by the page. Its change callback uses this page, so it must not
    // outlive it.
    std::unique_ptr<WatchlistStore> store_;
    std::string filter_;
    std::string add_text_;
    bool adding_ = false;
    // Incremented once for each successful add.
    int added_ = 0;
    bool link_open_ = false;
    std::string link_text_;
    bool link_importing_ = false;
    bool analyzing_ = false;
    bool advanced_ = true;
    std::vector<std::string> selected_;
    // Set only by a successful comparison. Cleared when the verdict is closed.
    std::optional<std::string> verdict_;
    std::string verdict_source_;
    bool comparing_ = false;
    std::size_t page_ = 0;
    ListDialog dialog_;
    // The list awaiting delete confirmation; it is only ever set for a list that is not the
    // default.
    std::optional<std::string> delete_id_;
    bool deleting_ = false;
    // An empty string means no sheet is open.
    std::string sheet_;
    NewsDrawer drawer_;
};

}  // namespace

// Copies the route match into a new page. Nothing is registered or loaded until start is called.
std::unique_ptr<app::Page> make_watchlist_page(const app::RouteMatch& match) {
    return std::make_unique<WatchlistPage>(match);
}

}  // namespace zv::pages::watchlists
