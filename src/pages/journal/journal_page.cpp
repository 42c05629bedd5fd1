/*
 * Runs the trade journal page. One JournalPage per view owns a TradeJournal store, a
 * market-psychology query, and the state of every dialog (editor, delete confirmation, CSV import,
 * image preview) and of the AI coach and checklist panels. start registers each panel's renderer;
 * every renderer reads the page through model(), which gathers the store's lists and the page's
 * own state into a JournalModel. Form posts arrive in on_action, which changes that state, starts
 * backend calls and refreshes only the panels affected; backend answers come back through
 * view_->guard callbacks. Store changes and session changes fan out to refresh_all, and a change
 * of user drops every answer made for the previous one.
 */
#include "pages/journal/journal_page.hpp"

#include "analytics/journal/csv.hpp"
#include "analytics/journal/panels.hpp"
#include "analytics/journal/statistics.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/data/market_psychology.hpp"
#include "app/frame/header_status.hpp"
#include "app/frame/layout.hpp"
#include "app/journal/trade_journal.hpp"
#include "app/session/session_service.hpp"
#include "app/ui/charts.hpp"
#include "app/ui/document.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/log.hpp"
#include "pages/journal/editor.hpp"
#include "pages/journal/journal_render.hpp"
#include "wire/journal/trade_wire.hpp"

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace zv::pages::journal {

namespace json = boost::json;
namespace actions = journal_actions;
using app::el;
using app::Html;
using app::journal::TradeJournal;

// The machine's zone as a UtcOffset function. If the tz database cannot name a current zone, or
// throws, every time is shown in UTC instead.
analytics::journal::UtcOffset machine_zone() {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception& e) {
        log::warn("[Journal] No local time zone ({}); times are shown in UTC", e.what());
    }
    if (!zone) return analytics::journal::utc_zone();
    return [zone](aj::Instant t) {
        // Asks the zone for the rule in force at that second, so each instant gets its own
        // daylight-saving offset; the offset is truncated to whole minutes.
        const auto info = zone->get_info(std::chrono::floor<std::chrono::seconds>(t));
        return std::chrono::duration_cast<std::chrono::minutes>(info.offset);
    };
}

namespace {

// A missing field reads as empty text, so every action handler can compare or parse without
// checking for absence.
std::string field_of(const app::Form& form, std::string_view name) { return net::field(form, name).value_or(""); }

// Reads a "yyyy-MM-dd" day key by parsing its midnight as UTC and flooring to days; any other
// shape gives nothing.
std::optional<aj::LocalDay> parse_day(std::string_view key) {
    auto at = aj::parse_iso_instant(std::string(key) + "T00:00:00Z");
    if (!at) return std::nullopt;
    return aj::LocalDay(std::chrono::floor<std::chrono::days>(*at));
}

// A message of an AI call's failure as the panels show it.
std::string ai_error(const std::string& message, std::string_view rate_limited) {
    // Any message containing "429" is shown as the caller's rate-limit text.
    if (message.find("429") != std::string::npos) return std::string(rate_limited);
    constexpr std::string_view prefix = "Edge Function returned a non-2xx status code: ";
    // The backend's status prefix is cut, so only the reason after it is shown.
    if (message.starts_with(prefix)) return message.substr(prefix.size());
    return message;
}

class JournalPage final : public app::Page {
public:
    // The zone is fixed for the page's life; make_journal_page passes the machine's and
    // make_journal_page_in lets a caller choose.
    JournalPage(app::RouteMatch match, aj::UtcOffset zone) : match_(std::move(match)), zone_(std::move(zone)) {}

    void start(app::View& view) override {
        // view_ must be set before open_editor below, which reads the view's clock.
        view_ = &view;
        app::AppContext& app = view.app();
        const aj::Instant now = view.clock().now();
        const aj::LocalDay today = aj::local_day(now, zone_);
        // The calendar opens on the current local month.
        month_ = today.year() / today.month();
        pending_trade_id_ = match_.query_param("tradeId");
        if (auto symbol = match_.query_param("symbol")) {
            // The "Log Trade" link: the editor opens with the ticker filled in.
            open_editor(nullptr);
            // The address keeps the symbol: a reload (the frame's, once the session is known)
            // opens the editor again.
            editor_.form.ticker = aj::normalize_ticker(*symbol);
        }

        // The renderers read this page, which lives as long as the view.
        view.panel("journal-address", [this] {
            // Once an addressed trade has been opened, this hidden marker asks the frame to
            // replace the address with the plain "/journal", so a reload does not open it again.
            return el("span", {{"hidden", true}, {"data-replace-address", clear_address_ ? "/journal" : ""}});
        });
        view.panel("journal-header", [this] { return render_header(model()); });
        view.panel("journal-left", [this] { return render_left(model()); });
        view.panel("journal-calendar", [this] { return render_calendar(model()); });
        view.panel("journal-log", [this] { return render_log(model()); });
        view.panel("journal-charts", [this] { return render_charts(model()); });
        view.panel("journal-right", [this] { return render_right(model()); });
        view.panel("journal-editor", [this] { return render_editor(model()); });
        view.panel("journal-confirm", [this] { return render_delete_confirm(model()); });
        view.panel("journal-import", [this] { return render_import(model()); });
        view.panel("journal-preview", [this] { return render_preview(model()); });
        // The body panel nests the left, calendar, log, charts and right panels inside the
        // collapsible workspace built by render_body.
        view.panel("journal-body", [this, &view] { return render_body(view); });

        // The store is this page's and goes with it; its callback reads this page.
        journal_ = std::make_unique<TradeJournal>(app.data, app.session, [this] { journal_changed(); });
        psych_ = app::use_market_psychology(view, [this](const app::QueryState& state) {
            // The first-render hold is released once the reading stops loading, whether it
            // succeeded or not.
            if (!state.loading()) psych_hold_.reset();
            view_->refresh("journal-right");
        });
        // The first page waits a moment for the trades and the reading rather than show skeletons.
        if (journal_->is_loading()) journal_hold_ = view.hold_first_render();
        if (psych_ && psych_->state().loading()) psych_hold_ = view.hold_first_render();
        // The subscription is a member of this page and ends with it.
        session_sub_ = app.session.on_change([this] { session_changed(); });
        // The current user is recorded so session_changed can tell a real change of user from any
        // other session event.
        user_id_ = journal_->user_id();
    }

    Html render(app::View& view) override {
        // The editor, confirm, import and preview panels sit outside the body, so they render over
        // the whole page.
        return el("div", {{"class", "page journal"}, {"data-testid", "journal-page"}},
                  view.render_panel("journal-address", {.class_name = "panel frame-contents"}),
                  view.render_panel("journal-header", {.class_name = "panel journal__header"}),
                  view.render_panel("journal-body", {.class_name = "panel journal__body"}),
                  view.render_panel("journal-editor", {.class_name = "panel"}),
                  view.render_panel("journal-confirm", {.class_name = "panel"}),
                  view.render_panel("journal-import", {.class_name = "panel"}),
                  view.render_panel("journal-preview", {.class_name = "panel"}));
    }

    std::string title() const override { return "Trade Journal - Zorvane"; }

    std::optional<net::HttpResponse> file(app::View&, std::string_view name) override {
        // The CSV export is built on request from the rows the log shows, so the filters and the
        // selected day decide what is exported.
        if (name == export_file_name) {
            // The log as shown: filters and the selected day applied.
            std::vector<aj::Trade> shown;
            for (std::size_t i : log_indices()) shown.push_back(journal_->trades()[i]);
            auto answer = net::HttpResponse::empty(200);
            answer.content_type = "text/csv; charset=utf-8";
            answer.headers.emplace_back("Content-Disposition",
                                        fmt::format("attachment; filename=\"{}\"", export_file_name));
            answer.body = aj::export_csv(shown);
            return answer;
        }
        // "image/<trade id or editor>/<n>": an image the page holds.
        if (name.starts_with("image/")) {
            // The index is taken after the last slash and the owner is everything before it:
            // "image/editor/0" is the editor's first image, and "image/t1/2" is the third image
            // loaded for trade "t1".
            const std::string_view rest = name.substr(6);
            const auto slash = rest.rfind('/');
            if (slash == std::string_view::npos) return std::nullopt;
            const std::string owner(rest.substr(0, slash));
            const auto index = base::parse_integer<std::size_t>(rest.substr(slash + 1));
            const std::vector<std::string>* list = nullptr;
            if (owner == "editor")
                list = &editor_.form.images;
            else if (auto it = detail_images_.find(owner); it != detail_images_.end())
                list = &it->second;
            // Unknown owners, unparsable indices and indices past the list's end all give no file.
            if (!list || !index || *index >= list->size()) return std::nullopt;
            return image_response((*list)[*index]);
        }
        return std::nullopt;
    }

    void on_action(app::View& view, std::string_view name, const app::Form& form) override {
        // Row actions (edit, toggle, delete, tick) name their target by this field; the others
        // ignore it.
        const std::string id = field_of(form, "id");
        if (name == actions::add_open) {
            open_editor(nullptr);
        } else if (name == actions::edit_open) {
            if (const aj::Trade* t = journal_->find(id)) open_editor(t);
        } else if (name == actions::editor_close) {
            // While a save is in flight the editor cannot be closed, so the answer still finds its
            // state.
            if (!editor_.saving) editor_ = {};
        } else if (name == actions::editor_tab) {
            // Every editor action first takes the posted fields, so switching tabs or adding an
            // image keeps what was typed on the other tabs.
            read_editor_fields(editor_.form, form);
            editor_.tab = field_of(form, "tab");
        } else if (name == actions::editor_save) {
            read_editor_fields(editor_.form, form);
            save_editor();
        } else if (name == actions::image_add) {
            read_editor_fields(editor_.form, form);
            add_images(form);
        } else if (name == actions::image_remove) {
            read_editor_fields(editor_.form, form);
            const auto i = base::parse_integer<std::size_t>(field_of(form, "index"));
            // An index past the end, or unreadable, leaves the list unchanged.
            if (i && *i < editor_.form.images.size())
                editor_.form.images.erase(editor_.form.images.begin() + static_cast<std::ptrdiff_t>(*i));
        } else if (name == actions::image_preview) {
            // Only an image address of this view's own is shown.
            const std::string url = field_of(form, "url");
            // Only an address under this view's own image-file route is kept; any other URL clears
            // the preview instead of showing it.
            const std::string own = "/_view/" + view.id() + "/file/image/";
            if (url.starts_with(own))
                preview_url_ = url;
            else
                preview_url_.reset();
            view.refresh("journal-preview");
            return;
        } else if (name == actions::filter) {
            aj::JournalFilters f = journal_->filters();
            const std::string range = field_of(form, "range");
            // Unknown range text falls back to the month.
            f.range = range == "today"  ? aj::DateRange::today
                      : range == "week" ? aj::DateRange::week
                      : range == "custom" ? aj::DateRange::custom
                                          : aj::DateRange::month;
            // Asset and strategy change only when the form carries them; an absent field keeps the
            // current filter.
            if (auto a = net::field(form, "asset")) f.asset_type = *a;
            if (auto s = net::field(form, "strategy")) f.strategy_tag = *s;
            // A new filter starts the log again at its first page of rows.
            log_limit_ = log_page;
            // No refresh here: the store's change callback refreshes the panels.
            journal_->set_filters(std::move(f));
            return;
        } else if (name == actions::log_more) {
            log_limit_ += log_page;
            view.refresh("journal-log");
            return;
        } else if (name == actions::toggle_row) {
            journal_->toggle_expand(id);
            // Expanding a row may need its images, which come from the backend and are cached per
            // trade id.
            load_detail_images();
            return;
        } else if (name == actions::day_select) {
            const auto day = parse_day(field_of(form, "day"));
            // Selecting the day already selected clears it; a malformed day also clears it.
            selected_day_ = day && selected_day_ == day ? std::nullopt : day;
            refresh_centre();
            return;
        } else if (name == actions::day_clear) {
            selected_day_.reset();
            refresh_centre();
            return;
        } else if (name == actions::month_prev || name == actions::month_next) {
            // year_month arithmetic wraps years, so stepping back from January gives the previous
            // year's December.
            month_ = month_ + std::chrono::months(name == actions::month_prev ? -1 : 1);
            view.refresh("journal-calendar");
            return;
        } else if (name == actions::delete_ask) {
            // The confirmation opens only for a trade the store knows.
            if (journal_->find(id)) delete_ = DeleteState{.id = id};
            view.refresh("journal-confirm");
            return;
        } else if (name == actions::delete_cancel) {
            // A running delete cannot be cancelled; its answer closes the dialog.
            if (delete_ && !delete_->running) delete_.reset();
            view.refresh("journal-confirm");
            return;
        } else if (name == actions::delete_confirm) {
            confirm_delete();
            return;
        } else if (name == actions::import_file) {
            read_import(field_of(form, "csv"), field_of(form, "name"));
            view.refresh("journal-import");
            return;
        } else if (name == actions::import_cancel) {
            if (import_ && !import_->saving) import_.reset();
            view.refresh("journal-import");
            return;
        } else if (name == actions::import_save) {
            save_import();
            return;
        } else if (name == actions::coach_refresh) {
            view.toast(app::ShortToast{.kind = app::ShortToast::Kind::info, .message = "Refreshing AI analysis..."});
            load_coach(true);
            return;
        } else if (name == actions::coach_chat) {
            coach_.chat_open = !coach_.chat_open;
            view.refresh("journal-right");
            return;
        } else if (name == actions::coach_send) {
            send_question(field_of(form, "question"));
            return;
        } else if (name == actions::coach_group) {
            const std::string group = field_of(form, "group");
            coach_.open_group = coach_.open_group == group ? "" : group;
            view.refresh("journal-right");
            return;
        } else if (name == actions::checklist_refresh) {
            load_checklist(true);
            return;
        } else if (name == actions::checklist_tick) {
            // erase returns 0 when the id was not ticked, so the same action ticks and unticks.
            if (!checklist_.ticks.erase(id)) checklist_.ticks.insert(id);
            view.refresh("journal-right");
            return;
        } else if (name == actions::checklist_reset) {
            checklist_.ticks.clear();
            view.refresh("journal-right");
            return;
        } else if (name == actions::checklist_toggle) {
            checklist_.open = !checklist_.open;
            view.refresh("journal-right");
            return;
        } else if (name == actions::detail_section) {
            const std::string section = field_of(form, "section");
            // Sections are open unless listed, and the same erase-or-insert toggle flips them.
            if (!detail_.closed.erase(section)) detail_.closed.insert(section);
            view.refresh("journal-log");
            return;
        } else if (name == actions::review_tab) {
            detail_.review_tab = field_of(form, "tab");
            view.refresh("journal-log");
            return;
        } else if (name == actions::toggle_left || name == actions::toggle_right) {
            (name == actions::toggle_left ? left_collapsed_ : right_collapsed_) ^= true;
            view.refresh("journal-body");
            return;
        } else {
            // Unknown actions change nothing and refresh nothing.
            return;
        }
        // Only the editor actions in the first branches reach this point; every other branch
        // refreshes its own panels and returns.
        view.refresh("journal-editor");
    }

private:
    struct DeleteState {
        std::string id;
        bool running = false;
    };
    struct ImportState {
        aj::CsvImport data;
        std::string name;
        bool broker = false;
        bool saving = false;
    };

    // Built again for every render, so each panel sees the store and the page state as they are at
    // that moment. It holds pointers into members, which stay valid while the page lives.
    JournalModel model() const {
        JournalModel m;
        m.view_id = view_->id();
        m.zone = &zone_;
        m.trades = &journal_->trades();
        m.all_trades = &journal_->all_trades();
        m.stats = journal_->stats();
        m.strategies = &journal_->strategies();
        m.filters = journal_->filters();
        m.expanded = journal_->expanded_trade_id();
        m.loading = journal_->is_loading();
        m.now = view_->clock().now();
        m.month = month_;
        m.selected_day = selected_day_;
        m.log = log_indices();
        m.log_limit = log_limit_;
        m.editor = &editor_;
        m.delete_id = delete_ ? &delete_->id : nullptr;
        m.deleting = delete_ && delete_->running;
        if (import_) {
            m.import_data = &import_->data;
            m.import_name = import_->name;
            m.import_broker = import_->broker;
            m.import_saving = import_->saving;
        }
        m.detail = &detail_;
        m.detail_images = &detail_images_;
        m.coach = &coach_;
        m.checklist = &checklist_;
        // The reading is parsed from the query's JSON on each call.
        m.reading = psychology_reading();
        m.reading_loading = psych_ && psych_->state().loading();
        // A demo market source is passed on so the panels can treat the reading as not real.
        m.demo_market = view_->app().header_status.market_source() == app::MarketSource::demo;
        m.preview_url = preview_url_;
        m.left_collapsed = left_collapsed_;
        m.right_collapsed = right_collapsed_;
        return m;
    }

    // The market psychology reading, when one came.
    std::optional<PsychologyReading> psychology_reading() const {
        if (!psych_) return std::nullopt;
        // Any answer that is not a JSON object counts as no reading.
        const auto* o = psych_->state().data.if_object();
        if (!o) return std::nullopt;
        return read_psychology(*o);
    }

    // The log's rows: the filtered list, narrowed to the selected day.
    std::vector<std::size_t> log_indices() const {
        std::vector<std::size_t> out;
        const auto& list = journal_->trades();
        // The indices point into journal_->trades(), the filtered list. With a day selected, only
        // trades whose calendar instant falls on that local day are kept.
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!selected_day_ || aj::local_day(aj::calendar_instant(list[i]), zone_) == *selected_day_)
                out.push_back(i);
        return out;
    }

    void journal_changed() {
        // journal_ is still null while its constructor reports the first load.
        if (!journal_) return;  // the store reports its first load while it is being made
        if (!journal_->is_loading()) journal_hold_.reset();
        // 1. A trade named by the address: expanded and its day selected once it is listed.
        if (pending_trade_id_ && !journal_->all_trades().empty()) {
            if (const aj::Trade* t = journal_->find(*pending_trade_id_)) {
                const std::string id = *pending_trade_id_;
                pending_trade_id_.reset();
                selected_day_ = aj::local_day(aj::calendar_instant(*t), zone_);
                clear_address_ = true;
                view_->refresh("journal-address");
                journal_->set_expanded(id);
                load_detail_images();
                return;
            } else if (!journal_->is_loading()) {
                pending_trade_id_.reset();  // an unknown id is ignored
            }
        }
        // 2. The AI panels follow the figures they were asked about.
        load_coach(false);
        load_checklist(false);
        refresh_all();
    }

    void session_changed() {
        const std::string id = journal_->user_id();
        // Session events that keep the same user change nothing.
        if (id == user_id_) return;
        // Answers written for the previous user go with them.
        user_id_ = id;
        // Coach and checklist go back to their defaults, so their keys are empty and the next
        // store change asks again for the new user.
        coach_ = {};
        checklist_ = {};
        detail_images_.clear();
        editor_ = {};
        delete_.reset();
        import_.reset();
        refresh_all();
    }

    void refresh_centre() {
        view_->refresh("journal-calendar");
        view_->refresh("journal-log");
    }

    void refresh_all() {
        for (std::string_view p : {"journal-header", "journal-left", "journal-calendar", "journal-log", "journal-charts",
                                   "journal-right", "journal-editor", "journal-confirm", "journal-import"})
            view_->refresh(p);
    }

    // --- Editor ---

    void open_editor(const aj::Trade* t) {
        // Any earlier editor state, including problems and a pending image load, is dropped.
        editor_ = {};
        editor_.open = true;
        if (!t) {
            editor_.form = editor_defaults(view_->clock().now(), zone_);
            return;
        }
        editor_.base = *t;
        editor_.form = editor_from_trade(*t, zone_);
        // A trade listed with a count but no images has not had them loaded. save_editor waits
        // while images_loading is set, so an update cannot save a trade with its images missing.
        if (t->screenshot_count > 0 && t->screenshots.empty()) {
            // The list came without images: the editor loads this trade's before it saves.
            editor_.images_loading = true;
            const std::string id = t->id;
            journal_->get_trade(id, view_->guard([this, id](Result<aj::Trade> r) {
                // The answer is dropped if the editor was closed or has since opened another
                // trade.
                if (!editor_.open || !editor_.base || editor_.base->id != id) return;
                editor_.images_loading = false;
                if (!r) {
                    editor_.images_error = "The trade's images could not be loaded: " + r.error().message;
                } else {
                    // The version read when the editor opened stays the one an update is checked against.
                    editor_.base->screenshots = r->screenshots;
                    editor_.form.images = r->screenshots;
                }
                view_->refresh("journal-editor");
            }));
        }
    }

    void add_images(const app::Form& form) {
        std::vector<std::string> refused;
        for (const auto& [key, value] : form) {
            if (key != "image") continue;
            // Positions are 1-based and counted from the images already held, so the second file
            // added after three existing images is position 5.
            const std::size_t position = editor_.form.images.size() + 1;
            // Files past the cap are not checked; a single message is recorded and the rest of the
            // post is skipped.
            if (editor_.form.images.size() >= aj::max_images) {
                refused.push_back("At most 5 images per trade");
                break;
            }
            auto [url, why] = check_editor_image(value, position);
            if (url)
                editor_.form.images.push_back(std::move(*url));
            else
                refused.push_back(std::move(why));
        }
        // Refusals the form itself posted under "refused" are reported in the same toast.
        for (const auto& why : field_values(form, "refused")) refused.push_back(why);
        if (!refused.empty())
            view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error,
                                         .message = "Some files were not added",
                                         .description = join_lines(refused)});
    }

    static std::vector<std::string> field_values(const app::Form& form, std::string_view name) {
        std::vector<std::string> out;
        for (const auto& [k, v] : form)
            if (k == name) out.push_back(v);
        return out;
    }

    static std::string join_lines(const std::vector<std::string>& lines) {
        std::string out;
        // Joins with "; " between items and no separator before the first one.
        for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
        return out;
    }

    MarketReading today_reading() const {
        MarketReading r;
        // Demo readings are not the market: a trade records only a real one.
        if (view_->app().header_status.market_source() == app::MarketSource::demo) return r;
        const auto reading = psychology_reading();
        if (!reading) return r;
        r.regime = reading->market_regime;
        r.volatility = reading->volatility_regime;
        // The reading is treated as today's, on the local day at the time of saving.
        r.day = aj::local_day(view_->clock().now(), zone_);
        return r;
    }

    void save_editor() {
        // Double submits and saves before the trade's images have arrived are ignored.
        if (editor_.saving || editor_.images_loading) return;
        const aj::Trade* base = editor_.base ? &*editor_.base : nullptr;
        EditorOutcome built = build_trade(editor_.form, base, zone_, today_reading());
        editor_.problems = built.problems;
        // With problems the editor stays open and shows them; nothing is sent.
        if (!built.problems.empty()) return;
        editor_.saving = true;
        // The dialog stays, with everything typed, until the backend has answered.
        auto done = view_->guard([this](Result<aj::Trade> saved) {
            // On failure the editor stays open with its form, so the user can try again.
            editor_.saving = false;
            if (!saved) {
                view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error,
                                             .message = editor_.base ? "Failed to update trade" : "Failed to add trade",
                                             .description = saved.error().message});
                view_->refresh("journal-editor");
                return;
            }
            const bool edit = editor_.base.has_value();
            // On success the editor closes; the store's own change notice refreshes the list.
            editor_ = {};
            view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::success,
                                         .message = edit ? "Trade updated" : "Trade added"});
            view_->refresh("journal-editor");
        });
        // An update passes the base read when the editor opened, so the store can compare against
        // it.
        if (base)
            journal_->update_trade(*base, built.trade, std::move(done));
        else
            journal_->add_trade(built.trade, std::move(done));
    }

    // --- Delete ---

    void confirm_delete() {
        // A second confirm while one delete runs is ignored.
        if (!delete_ || delete_->running) return;
        delete_->running = true;
        view_->refresh("journal-confirm");
        const std::string id = delete_->id;
        journal_->delete_trade(id, view_->guard([this](Result<void> r) {
            if (!r) {
                // The row stays; the dialog closes and says why.
                view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error,
                                             .message = "Failed to delete trade",
                                             .description = r.error().message});
            } else {
                view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::success, .message = "Trade deleted"});
            }
            // Whether it worked or not, the dialog closes after the answer.
            delete_.reset();
            view_->refresh("journal-confirm");
        }));
    }

    // --- Detail images ---

    void load_detail_images() {
        const auto& id = journal_->expanded_trade_id();
        // Nothing to do when no row is expanded or its images are already cached.
        if (!id || detail_images_.contains(*id)) return;
        const aj::Trade* t = journal_->find(*id);
        // Trades without images are not fetched.
        if (!t || t->screenshot_count == 0) return;
        const std::string trade_id = *id;
        journal_->get_trade(trade_id, view_->guard([this, trade_id](Result<aj::Trade> r) {
            if (!r) {
                log::warn("[Journal] Images of trade {} not loaded: {}", trade_id, r.error().message);
                // A failure is only logged; the row shows no images and the next expand tries
                // again.
                return;
            }
            detail_images_[trade_id] = r->screenshots;
            view_->refresh("journal-log");
        }));
    }

    static std::optional<net::HttpResponse> image_response(const std::string& data_url) {
        // The data URLs were checked by their bytes when added or stored.
        const auto comma = data_url.find(";base64,");
        // Only "data:image/...;base64," URLs are served. For "data:image/png;base64,AAAA" the
        // marker starts at index 14, so the content type is the 9 characters "image/png" from
        // index 5, and the payload starts 8 characters after index 14.
        if (!data_url.starts_with("data:image/") || comma == std::string::npos) return std::nullopt;
        auto bytes = wire::journal::decode_base64(std::string_view(data_url).substr(comma + 8));
        if (!bytes) return std::nullopt;
        auto answer = net::HttpResponse::empty(200);
        answer.content_type = data_url.substr(5, comma - 5);
        answer.body = std::move(*bytes);
        return answer;
    }

    // --- Import ---

    void read_import(const std::string& text, std::string name) {
        ImportState s;
        s.name = std::move(name);
        // Text that does not match the journal's own CSV layout is read as a broker export, which
        // needs the zone for its times.
        s.broker = !aj::is_journal_csv(text);
        s.data = s.broker ? aj::import_broker_csv(text, zone_) : aj::import_csv(text);
        import_ = std::move(s);
    }

    void save_import() {
        // Nothing is sent while a save runs or when the file gave no trades.
        if (!import_ || import_->saving || import_->data.trades.empty()) return;
        import_->saving = true;
        view_->refresh("journal-import");
        journal_->import_trades(import_->data.trades, view_->guard([this](Result<app::journal::ImportResult> r) {
            // The dialog can be gone by the time the answer arrives.
            if (!import_) return;
            import_->saving = false;
            if (!r) {
                view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error,
                                             .message = "Nothing was imported",
                                             .description = r.error().message});
            } else {
                view_->toast(app::ShortToast{
                    .kind = app::ShortToast::Kind::success,
                    .message = fmt::format("Imported {} trade{}", r->imported, r->imported == 1 ? "" : "s"),
                    .description = r->skipped > 0 ? fmt::format("{} already in the journal", r->skipped) : ""});
                // Only a successful import closes the dialog; after a failure the parsed file
                // stays for another try.
                import_.reset();
            }
            view_->refresh("journal-import");
        }));
    }

    // --- AI coach and checklist ---

    std::vector<aj::Trade> closed_of(const std::vector<aj::Trade>& list) const {
        std::vector<aj::Trade> out;
        for (const auto& t : list)
            if (t.closed()) out.push_back(t);
        return out;
    }

    void load_coach(bool force) {
        const auto& list = journal_->trades();
        const auto& stats = journal_->stats();
        // The coach needs at least three trades in the current list and a signed-in user.
        if (stats.total_trades < 3 || journal_->user_id().empty()) return;
        // The key changes with the user, the count of listed trades and the win rate to four
        // decimals, so any edit that moves one of them asks again, while unrelated store changes
        // reuse the answer.
        const std::string key = fmt::format("ai-trade-analysis|{}|{}|{:.4f}", journal_->user_id(), list.size(),
                                            stats.win_rate);
        if (!force && coach_.key == key) return;
        coach_.key = key;
        coach_.loading = true;
        coach_.error.clear();
        json::array trades;
        for (const auto& t : list) trades.push_back(app::journal::trade_for_ai(t));
        // Each request takes a new run number; an answer whose number is no longer current is
        // dropped.
        const std::uint64_t run = ++coach_.run;
        invoke_with_auth(
            view_->app().data.backend(), "analyze-trades",
            {.body = json::object{{"trades", std::move(trades)}, {"stats", app::journal::stats_for_ai(stats)}}},
            view_->guard([this, run](app::CallResult r) {
                if (run != coach_.run) return;
                coach_.loading = false;
                if (r.error)
                    coach_.error = ai_error(*r.error, "Rate limited. Please wait a moment and try again.");
                else if (auto e = error_of(r.data))
                    coach_.error = *e;
                else
                    coach_.analysis = read_coach(r.data);
                view_->refresh("journal-right");
            }));
        // Shows the loading state at once; the answer refreshes the panel again.
        view_->refresh("journal-right");
    }

    // A backend that answers with an "error" string inside its data is treated as failing.
    static std::optional<std::string> error_of(const json::value& v) {
        if (const auto* o = v.if_object())
            if (const auto* e = o->if_contains("error"); e && e->is_string()) return std::string(e->get_string());
        return std::nullopt;
    }

    void send_question(std::string question) {
        const auto first = question.find_first_not_of(" \t\r\n");
        // Blank questions, a question while one is pending, and questions before any analysis
        // exists are ignored.
        if (first == std::string::npos || coach_.pending || !coach_.analysis) return;
        coach_.messages.push_back({"user", question});
        coach_.pending = true;
        view_->refresh("journal-right");
        json::array history;
        // The history includes the question just added, since it was pushed first.
        for (const auto& m : coach_.messages) history.push_back({{"role", m.role}, {"content", m.content}});
        json::array trades;
        for (const auto& t : journal_->trades()) trades.push_back(app::journal::trade_for_ai(t));
        invoke_with_auth(view_->app().data.backend(), "analyze-trades",
                         {.body = json::object{{"trades", std::move(trades)},
                                               {"stats", app::journal::stats_for_ai(journal_->stats())},
                                               {"followUpQuestion", question},
                                               {"conversationHistory", std::move(history)},
                                               {"previousAnalysis", coach_.analysis->raw}}},
                         view_->guard([this](app::CallResult r) {
                             coach_.pending = false;
                             std::optional<std::string> failure;
                             if (r.error)
                                 failure = ai_error(*r.error, "Rate limited. Please wait a moment.");
                             else if (auto e = error_of(r.data))
                                 failure = *e;
                             const auto* o = r.data.if_object();
                             const json::value* answer = o ? o->if_contains("response") : nullptr;
                             if (!failure && (!answer || !answer->is_string())) failure = "The coach gave no answer";
                             if (failure) {
                                 view_->toast(app::ShortToast{.kind = app::ShortToast::Kind::error, .message = *failure});
                                 // On failure the question that was added is taken back, so the
                                 // conversation shows only exchanges that got an answer.
                                 if (!coach_.messages.empty()) coach_.messages.pop_back();
                             } else {
                                 coach_.messages.push_back({"assistant", std::string(answer->get_string())});
                                 // The source changes only when the answer names one as a string.
                                 coach_.source = o->if_contains("source") && o->at("source").is_string()
                                                     ? std::string(o->at("source").get_string())
                                                     : coach_.source;
                             }
                             view_->refresh("journal-right");
                         }));
    }

    void load_checklist(bool force) {
        // The checklist is built from closed trades only and needs at least three of them and a
        // signed-in user.
        const auto closed = closed_of(journal_->trades());
        if (closed.size() < 3 || journal_->user_id().empty()) return;
        // Keyed by user and count of closed trades, so it is asked again only when that count
        // changes or on a forced refresh.
        const std::string key = fmt::format("pre-trade-checklist|{}|{}", journal_->user_id(), closed.size());
        if (!force && checklist_.key == key) return;
        checklist_.key = key;
        checklist_.loading = true;
        checklist_.error.clear();
        json::array trades;
        for (const auto& t : closed) trades.push_back(app::journal::trade_for_ai(t));
        const auto s = aj::checklist_statistics(closed);
        json::object stats{{"totalTrades", s.total_trades}, {"winRate", s.win_rate},   {"avgWin", s.avg_win},
                           {"avgLoss", s.avg_loss},         {"profitFactor", s.profit_factor},
                           {"bestTrade", s.best_trade},     {"worstTrade", s.worst_trade},
                           {"avgRMultiple", s.avg_r_multiple}};
        const std::uint64_t run = ++checklist_.run;
        invoke_with_auth(view_->app().data.backend(), "analyze-trades",
                         {.body = json::object{{"trades", std::move(trades)}, {"stats", std::move(stats)},
                                               {"mode", "checklist"}}},
                         view_->guard([this, run](app::CallResult r) {
                             // As with the coach, an answer from a superseded run is dropped.
                             if (run != checklist_.run) return;
                             checklist_.loading = false;
                             if (r.error)
                                 checklist_.error = ai_error(*r.error, "Rate limited. Please wait a moment and try again.");
                             else if (auto e = error_of(r.data))
                                 checklist_.error = *e;
                             else
                                 checklist_.data = read_checklist(r.data);
                             view_->refresh("journal-right");
                         }));
        view_->refresh("journal-right");
    }

    Html render_body(app::View& view) {
        return app::render_workspace(
            {.title = "Stats",
             .narrow_title = "Stats & Filters",
             .toggle_url = app::view_action_url(view.id(), actions::toggle_left).str(),
             .collapsed = left_collapsed_,
             .content = view.render_panel("journal-left")},
            view.render_panel("journal-calendar") + view.render_panel("journal-log") +
                view.render_panel("journal-charts"),
            {.title = "AI Insights",
             .narrow_title = "AI Insights",
             .toggle_url = app::view_action_url(view.id(), actions::toggle_right).str(),
             .collapsed = right_collapsed_,
             .content = view.render_panel("journal-right")});
    }

    app::RouteMatch match_;
    aj::UtcOffset zone_;
    // Set in start; every callback and render runs after that.
    app::View* view_ = nullptr;
    // Owned here, so the store and its change callback end with the page.
    std::unique_ptr<TradeJournal> journal_;
    std::shared_ptr<app::QueryObserver> psych_;
    // A hold on the view's first render while trades load; resetting it releases the render.
    std::shared_ptr<void> journal_hold_;
    std::shared_ptr<void> psych_hold_;
    base::Subscription session_sub_;
    std::string user_id_;
    // The trade id from the address, kept until the trades arrive and it is found or known to be
    // absent.
    std::optional<std::string> pending_trade_id_;
    bool clear_address_ = false;
    std::chrono::year_month month_{};
    std::optional<aj::LocalDay> selected_day_;
    EditorState editor_;
    std::optional<DeleteState> delete_;
    std::optional<ImportState> import_;
    DetailState detail_;
    // Images fetched per trade id for expanded rows, also served through file() as
    // "image/<id>/<n>".
    std::map<std::string, std::vector<std::string>> detail_images_;
    CoachState coach_;
    ChecklistState checklist_;
    std::optional<std::string> preview_url_;
    // Rows per log page; "more" grows log_limit_ by this amount and a filter change resets it.
    static constexpr std::size_t log_page = 100;
    std::size_t log_limit_ = log_page;
    bool left_collapsed_ = false;
    bool right_collapsed_ = false;
};

}  // namespace

std::unique_ptr<app::Page> make_journal_page(const app::RouteMatch& match) {
    // The page's times use the machine's zone, or UTC when that zone is unavailable.
    return std::make_unique<JournalPage>(match, machine_zone());
}

std::unique_ptr<app::Page> make_journal_page_in(const app::RouteMatch& match, aj::UtcOffset zone) {
    return std::make_unique<JournalPage>(match, std::move(zone));
}

}  // namespace zv::pages::journal
