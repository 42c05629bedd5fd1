/*
 * Reads the cross-market record, high-impact headlines and stored news rows from the backend, each
 * kept by its own loader that a view owns. CrossMarketLoader fetches on start and on request, and
 * puts a flagged sample record in place when a fetch fails. HighImpactNewsLoader polls while the
 * front end is awake. StoredNewsLoader reads the newest rows once. Each loader bumps sequence_ on
 * its requests and on stop. Its completions hold a weak pointer and drop stale answers. The use_
 * functions wrap the change callback in the view's guard, register stop at teardown, and then
 * start the loader.
 */
#include "app/markets/market_feeds.hpp"

#include "app/data/data_services.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {

// Only an exact "demo" source counts. A missing or other source means not demo.
bool marked_demo(const json::value& v) { return base::json_text(v, "source") == "demo"; }

std::string text_of(const json::object& o, std::string_view key) { return base::json_text(o, key).value_or(""); }

}  // namespace

// --- Cross-market ------------------------------------------------------------------------

std::optional<CrossMarket> read_cross_market(const json::value& answer) {
    // Without a markets array there is no record, and the loader's fetch falls back to the sample.
    const auto* markets = base::json_member(answer, "markets");
    if (!markets || !markets->is_array()) return std::nullopt;
    CrossMarket c;
    for (const auto& v : markets->get_array()) {
        if (!v.is_object()) continue;
        const auto& o = v.get_object();
        // A missing text becomes empty, a missing strength 0 and a missing confirmed false. change
        // stays absent unless it is a number.
        c.markets.push_back({.asset = text_of(o, "asset"),
                             .direction = text_of(o, "direction"),
                             .strength = base::json_number(o, "strength").value_or(0),
                             .confirmed = base::json_bool(o, "confirmed").value_or(false),
                             .change = base::json_number(o, "change")});
    }
    if (const auto* list = base::json_member(answer, "confirmations"); list && list->is_array())
        for (const auto& v : list->get_array())
            if (v.is_object())
                c.confirmations.push_back({text_of(v.get_object(), "pair"), text_of(v.get_object(), "status"),
                                           text_of(v.get_object(), "message")});
    // A missing overall figure reads as 0, the same as a real zero.
    c.overall_confirmation = base::json_number(answer, "overallConfirmation").value_or(0);
    if (const auto* m = base::json_member(answer, "correlationMatrix"); m && m->is_object()) {
        if (const auto* assets = base::json_member(*m, "assets"); assets && assets->is_array())
            for (const auto& a : assets->get_array())
                c.correlation_assets.emplace_back(a.is_string() ? a.get_string() : "");
        if (const auto* rows = base::json_member(*m, "correlations"); rows && rows->is_array())
            for (const auto& r : rows->get_array()) {
                std::vector<double> row;
                // A row that is not an array becomes an empty row, and a non-numeric cell becomes
                // 0. So the row count follows the answer, not the asset count.
                if (r.is_array())
                    for (const auto& x : r.get_array()) row.push_back(base::json_as_number(x).value_or(0));
                c.correlations.push_back(std::move(row));
            }
    }
    c.timestamp = base::json_text(answer, "timestamp").value_or("");
    c.demo = marked_demo(answer);
    return c;
}

// The sample has markets and confirmations but no correlation matrix. sample = true lets views and
// refresh_with_toast tell it apart from fetched data.
CrossMarket sample_cross_market(std::string now_iso) {
    CrossMarket c;
    c.markets = {{"Equities", "bullish", 65, false, std::nullopt},
                 {"Bonds", "bearish", 72, true, std::nullopt},
                 {"Dollar", "bullish", 58, true, std::nullopt},
                 {"Commodities", "bearish", 45, false, std::nullopt},
                 {"Crypto", "bullish", 70, false, std::nullopt}};
    c.confirmations = {{"Equity vs Bond", "divergent", "Equity rally not confirmed by credit or bonds"},
                       {"Equity vs Dollar", "neutral", "Mixed signals - USD strength typically headwind"},
                       {"Bond vs Credit", "confirmed", "Both showing risk-off positioning"},
                       {"Crypto vs Equity", "confirmed", "Risk-on correlation intact"}};
    // The timestamp is the caller's current time, so a sample looks freshly dated.
    c.overall_confirmation = 42;
    c.timestamp = std::move(now_iso);
    c.sample = true;
    return c;
}

std::shared_ptr<CrossMarketLoader> CrossMarketLoader::create(DataServices& data, std::function<void()> on_change,
                                                             std::function<void(const TitledToast&)> toast) {
    return std::shared_ptr<CrossMarketLoader>(new CrossMarketLoader(data, std::move(on_change), std::move(toast)));
}

void CrossMarketLoader::start() {
    if (started_) return;
    started_ = true;
    // The empty after callback means no toast on the first load.
    fetch({});
}

void CrossMarketLoader::stop() {
    started_ = false;
    // Bumping the sequence makes the completion of any fetch still on its way return without
    // touching state.
    ++sequence_;
}

void CrossMarketLoader::refresh() {
    // A plain refresh shows the loading state but raises no toast.
    if (started_) fetch({});
}

void CrossMarketLoader::refresh_with_toast() {
    if (!started_) return;
    fetch([this] {
        // Called from fetch's completion while this loader is alive (it holds a strong reference).
        if (!toast_) return;
        const CrossMarket* c = data();
        // A failed fetch leaves the sample in place, so the toast says the data is unavailable.
        // Otherwise the toast names demo or live data by the record's demo flag.
        if (!c || c->sample)
            toast_({.title = "Cross-Market Data Unavailable",
                    .description = "Showing sample data",
                    .variant = TitledToast::Variant::destructive});
        else
            toast_({.title = "Cross-Market Data Refreshed",
                    .description = c->demo ? "Demo cross-asset alignment data updated"
                                           : "Live cross-asset alignment data updated"});
    });
}

void CrossMarketLoader::fetch(std::function<void()> after) {
    const std::uint64_t seq = ++sequence_;
    // Every fetch, the first included, shows the loading state and notifies before the call goes
    // out.
    state_.loading = true;
    if (on_change_) on_change_();
    data_.backend().invoke("fetch-cross-market-data", json::object{},
                           [weak = weak_from_this(), seq, after = std::move(after)](CallResult r) {
                               auto self = weak.lock();
                               // A stale completion returns without clearing loading. The newer
                               // fetch that replaced it clears loading when it answers.
                               if (!self || self->sequence_ != seq) return;
                               auto& s = self->state_;
                               std::optional<CrossMarket> record;
                               // An error skips parsing. An answer without a markets array then
                               // fails in the same way.
                               if (!r.error) record = read_cross_market(r.data);
                               if (record) {
                                   s.data = std::move(record);
                                   s.error.reset();
                               } else {
                                   const std::string message = r.error.value_or("Failed to fetch cross-market data");
                                   log::error("Error fetching cross-market data: {}", message);
                                   // An error whose text is empty also gets the generic message.
                                   s.error = message.empty() ? "Failed to fetch cross-market data" : message;
                                   // The sample record takes the place of the data, flagged so it is shown as a sample.
                                   s.data = sample_cross_market(base::to_iso8601(self->data_.clock().now()));
                               }
                               s.loading = false;
                               if (self->on_change_) self->on_change_();
                               // after runs only for the fetch whose answer was applied, and after
                               // the change callback, so it reads the updated data.
                               if (after) after();
                           });
}

// --- Macro headlines ---------------------------------------------------------------------

std::vector<MacroHeadline> read_macro_headlines(const json::value& answer) {
    std::vector<MacroHeadline> out;
    const auto* news = base::json_member(answer, "news");
    // An answer with no news array gives an empty list, not an error.
    if (!news || !news->is_array()) return out;
    for (const auto& v : news->get_array()) {
        if (!v.is_object()) continue;
        const auto& o = v.get_object();
        MacroHeadline h{.title = text_of(o, "title"),
                        .summary = text_of(o, "summary"),
                        .url = text_of(o, "url"),
                        .published_at = text_of(o, "published_at"),
                        .category = text_of(o, "category"),
                        .impact_score = base::json_number(o, "impactScore").value_or(0)};
        if (const auto* k = base::json_member(o, "matchedKeywords"); k && k->is_array())
            for (const auto& w : k->get_array())
                if (w.is_string()) h.matched_keywords.emplace_back(w.get_string());
        out.push_back(std::move(h));
    }
    return out;
}

std::shared_ptr<HighImpactNewsLoader> HighImpactNewsLoader::create(DataServices& data,
                                                                   std::function<void()> on_change) {
    return std::shared_ptr<HighImpactNewsLoader>(new HighImpactNewsLoader(data, std::move(on_change)));
}

void HighImpactNewsLoader::start() {
    if (started_) return;
    started_ = true;
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool) {
        if (auto self = weak.lock()) self->follow_dormant();
    });
    follow_dormant();
    // follow_dormant loads only when awake. When dormant, no load runs, so loading is set false
    // and the view is told it can show the empty state.
    if (!polling_) {
        // Dormant at first: nothing loads until the front end wakes.
        state_.loading = false;
        changed();
    }
}

void HighImpactNewsLoader::stop() {
    started_ = false;
    // The bump does not stop completions that are still on their way; they check started_ instead.
    ++sequence_;
    poll_.cancel();
    polling_ = false;
    dormant_.reset();
}

void HighImpactNewsLoader::refresh() {
    // A manual refresh is dropped while a load is on its way. Cross-market refreshes, by contrast,
    // always start a new fetch.
    if (started_ && in_flight_ == 0) load();
}

void HighImpactNewsLoader::follow_dormant() {
    if (!started_) return;
    const bool run = !data_.activity().is_dormant();
    if (run == polling_) return;
    polling_ = run;
    if (!run) {
        poll_.cancel();
        return;
    }
    // On waking, a load runs at once unless one is already on its way, and then the timer takes
    // over.
    if (in_flight_ == 0) load();
    poll_ = data_.clock().call_every(high_impact_news_interval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // A tick while a load is on its way is counted in skipped_ and does not stack a second
        // request.
        if (self->in_flight_ > 0) {
            ++self->skipped_;
            return;
        }
        self->load();
    });
}

void HighImpactNewsLoader::load() {
    const std::uint64_t seq = ++sequence_;
    // Every load, timer polls included, shows the loading state.
    state_.loading = true;
    changed();
    ++in_flight_;
    data_.backend().invoke("fetch-high-impact-news", json::object{}, [weak = weak_from_this(), seq](CallResult r) {
        auto self = weak.lock();
        if (!self) return;
        --self->in_flight_;
        // Stopped, or an answer older than the one shown.
        if (!self->started_ || seq < self->applied_) return;
        auto& s = self->state_;
        // loading stays true while another request is still outstanding.
        s.loading = self->in_flight_ > 0;
        // Only an error or a missing news member counts as a failure. A news member that is not an
        // array is taken as an empty list.
        if (r.error || !base::json_member(r.data, "news")) {
            log::error("Error fetching high-impact news: {}", r.error.value_or("no news in the answer"));
            return self->changed();  // the previous headlines stay
        }
        // applied_ rises only on success. So a failed newer answer does not block an older
        // successful one that arrives after it.
        self->applied_ = seq;
        s.headlines = read_macro_headlines(r.data);
        s.loaded = true;
        s.loaded_ms = self->data_.clock().now_ms();
        // The demo flag is taken again from each successful answer's source.
        s.demo = marked_demo(r.data);
        self->changed();
    });
}

void HighImpactNewsLoader::changed() {
    if (on_change_) on_change_();
}

// --- Stored news -------------------------------------------------------------------------

std::vector<StoredNewsRow> read_stored_news(const json::value& rows) {
    std::vector<StoredNewsRow> out;
    // Anything but an array gives no rows.
    if (!rows.is_array()) return out;
    for (const auto& v : rows.get_array()) {
        if (!v.is_object()) continue;
        const auto& o = v.get_object();
        // id goes through json_text_loose, unlike the other text fields, which use text_of.
        StoredNewsRow row{.id = base::json_text_loose(v, "id").value_or(""),
                          .title = text_of(o, "title"),
                          .summary = text_of(o, "summary"),
                          .url = text_of(o, "url"),
                          .published_at = text_of(o, "published_at"),
                          .sentiment = base::json_number(o, "sentiment"),
                          .source = text_of(o, "symbol")};
        if (row.source.empty()) row.source = "Market News";
        out.push_back(std::move(row));
    }
    return out;
}

std::shared_ptr<StoredNewsLoader> StoredNewsLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<StoredNewsLoader>(new StoredNewsLoader(data, std::move(on_change)));
}

void StoredNewsLoader::start() {
    if (started_) return;
    started_ = true;
    // Loaded once, with no timer or refresh. The sequence only lets stop discard an answer still
    // on its way.
    const std::uint64_t seq = ++sequence_;
    data_.backend()
        .from("stock_news")
        .select("*")
        .order("published_at", false)
        .limit(stored_news_limit)
        .get([weak = weak_from_this(), seq](Result<QueryResult> r) {
            auto self = weak.lock();
            // A stopped loader's answer is ignored, so loading and the rows stay as they were.
            if (!self || self->sequence_ != seq) return;
            auto& s = self->state_;
            s.loading = false;
            // On error the rows are left as they were, and only the message is stored.
            if (!r) {
                log::error("Error fetching news: {}", r.error().message);
                s.error = r.error().message;
            } else {
                s.rows = read_stored_news(r->data);
            }
            if (self->on_change_) self->on_change_();
        });
}

void StoredNewsLoader::stop() {
    started_ = false;
    ++sequence_;
}

// --- Owned by a view ---------------------------------------------------------------------

namespace {

template <class Loader>
std::shared_ptr<Loader> view_owned(View& view, std::shared_ptr<Loader> loader) {
    // The teardown hook's copy keeps the loader alive until the view ends. The hook is registered
    // before start runs.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

// Wraps fn so an empty one is never called, then passes it through the view's guard.
std::function<void()> guarded(View& view, std::function<void()> fn) {
    return view.guard([fn = std::move(fn)] {
        if (fn) fn();
    });
}

}  // namespace

std::shared_ptr<CrossMarketLoader> use_cross_market_data(View& view, std::function<void()> on_change) {
    // Toasts also go through the view's guard. The lambda captures the view by reference.
    auto toast = view.guard([&view](const TitledToast& t) { view.toast(t); });
    return view_owned(
        view, CrossMarketLoader::create(view.app().data, guarded(view, std::move(on_change)), std::move(toast)));
}

std::shared_ptr<HighImpactNewsLoader> use_high_impact_news(View& view, std::function<void()> on_change) {
    return view_owned(view, HighImpactNewsLoader::create(view.app().data, guarded(view, std::move(on_change))));
}

std::shared_ptr<StoredNewsLoader> use_stored_news(View& view, std::function<void()> on_change) {
    return view_owned(view, StoredNewsLoader::create(view.app().data, guarded(view, std::move(on_change))));
}

}  // namespace zv::app
