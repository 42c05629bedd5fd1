/*
 * Loads three sets of bitcoin figures for views: a Fear & Greed value, a list of headlines and a
 * table of treasuries ordered by rank. A view creates each set through a loader that it starts at
 * once and stops at teardown. Every asynchronous completion holds only a weak pointer to its
 * loader and checks a counter (sequence_ or generation_) that was captured when the request went
 * out, so answers that arrive after stop() or after a newer request are not applied. The sentiment
 * loader also joins a realtime channel whose broadcasts overwrite its value, and it follows the
 * activity manager's dormant flag: it leaves the channel while dormant, and on waking it fetches
 * again and rejoins. Each loader reports an update by calling on_change, which the use_ helpers
 * wrap in the view's guard.
 */
#include "app/crypto/bitcoin_feeds.hpp"

#include "analytics/crypto/bitcoin.hpp"
#include "app/backend_client.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;

namespace {

constexpr std::string_view sentiment_channel = "crypto:sentiment";
constexpr std::string_view sentiment_event = "btc_sentiment_update";

// True when `source` is "demo" or the `demo` flag is true; a missing field counts as not demo.
bool marked_demo(const json::value& v) {
    return base::json_text(v, "source").value_or("") == "demo" || base::json_bool(v, "demo").value_or(false);
}

// A call's failure: the call's own error, or an `error` the answer carries.
std::optional<std::string> failure_of(const CallResult& r) {
    // A call error with empty text still counts as a failure and is reported with a generic
    // message.
    if (r.error) return r.error->empty() ? std::string("Request failed") : *r.error;
    // A null `error` member means no error. A non-string one is reported as its serialized JSON,
    // so {"code":5} is logged as that text.
    if (const auto* e = base::json_member(r.data, "error"); e && !e->is_null())
        return e->is_string() ? std::string(e->as_string()) : json::serialize(*e);
    return std::nullopt;
}

// A field that json_text cannot read becomes an empty string.
std::string text_of(const json::value& v, std::string_view key) { return base::json_text(v, key).value_or(""); }

}  // namespace

// --- Fear & Greed ---

std::optional<int> sentiment_value(const json::value& answer) {
    const json::value* latest = base::json_member(answer, "data");
    // Walks data.latest; if either level is missing, the answer has no figure.
    latest = latest ? base::json_member(*latest, "latest") : nullptr;
    if (!latest) return std::nullopt;
    const auto figure = base::json_number(*latest, "fear_greed_index", base::NumberText::accept);
    if (!figure) return std::nullopt;
    // Uses the same conversion as the channel broadcasts, so a fetched figure and a broadcast
    // figure take the same form.
    return analytics::crypto::fear_greed_value(*figure);
}

// The constructor is private so every loader lives in a shared_ptr, which weak_from_this in the
// completions needs in order to lock.
std::shared_ptr<BtcSentimentLoader> BtcSentimentLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<BtcSentimentLoader>(new BtcSentimentLoader(data, std::move(on_change)));
}

// Releases the channel even if stop() was never called.
BtcSentimentLoader::~BtcSentimentLoader() { unsubscribe(); }

void BtcSentimentLoader::changed() {
    if (on_change_) on_change_();
}

void BtcSentimentLoader::start() {
    // A second start() is ignored, so the dormant listener is registered only once.
    if (started_) return;
    started_ = true;
    // The listener is kept in dormant_, and stop() resets it. Events that arrive after stop() are
    // also ignored through started_.
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        if (dormant) {
            log::info("[BTCSentimentDial] Dormant mode - skipping fetch and channel subscription");
            self->unsubscribe();
            return;
        }
        self->wake();  // sleeping removed every channel: join a new one
    });
    // Dormant at start: there is no fetch, and loading is cleared so the state does not report a
    // first request that is not running. The listener fetches on wake.
    if (data_.activity().is_dormant()) {
        log::info("[BTCSentimentDial] Dormant mode - skipping fetch and channel subscription");
        state_.loading = false;
        return;
    }
    wake();
}

void BtcSentimentLoader::stop() {
    started_ = false;
    // The new sequence number makes any answer from before stop() mismatch, even if start() has
    // run again by the time it lands.
    ++sequence_;
    dormant_.reset();
    unsubscribe();
}

void BtcSentimentLoader::wake() {
    // subscribe() first leaves any held channel, so waking twice still holds only one channel.
    fetch();
    subscribe();
}

void BtcSentimentLoader::take(const json::value& answer) {
    // An answer without a figure keeps the previous value. The cached flag is overwritten on every
    // successful answer.
    if (auto v = sentiment_value(answer)) state_.value = *v;
    state_.cached = base::json_text(answer, "source").value_or("") == "cache";
    // marked_demo is sticky: once any answer or broadcast says demo, it stays true for the
    // loader's life.
    state_.marked_demo = state_.marked_demo || marked_demo(answer);
    if (const auto* data = base::json_member(answer, "data"))
        if (auto at = base::json_text(*data, "updatedAt")) state_.updated_at = *at;
}

void BtcSentimentLoader::fetch() {
    // Each fetch takes a new number, so a later fetch or refresh makes this answer stale.
    const std::uint64_t seq = ++sequence_;
    invoke_with_auth(data_.backend(), "fetch-btc-sentiment", {}, [weak = weak_from_this(), seq](CallResult r) {
        auto self = weak.lock();
        if (!self || !self->started_ || self->sequence_ != seq) return;
        if (auto failure = failure_of(r)) log::error("[BTCSentimentDial] Fetch error: {}", *failure);
        else self->take(r.data);  // the value stays when the answer fails
        // loading clears on failure too, so a failed first request ends the loading state with no
        // value.
        self->state_.loading = false;
        self->changed();
    });
}

void BtcSentimentLoader::refresh() {
    // A refresh while one is running is ignored; only that refresh's completion clears refreshing.
    if (!started_ || state_.refreshing) return;
    if (data_.activity().is_dormant()) {
        log::info("[BTCSentimentDial] Dormant mode - skipping fetch and channel subscription");
        return;
    }
    const std::uint64_t seq = ++sequence_;
    state_.refreshing = true;
    // Notifying right away lets the view show the refreshing state before the answer arrives.
    changed();
    BackendClient& backend = data_.backend();
    // The client lives as long as the program, so the completions may hold it by reference.
    fetch_session(backend, [&backend, weak = weak_from_this(), seq](const Session*) {
        // The POST goes out only after fetch_session completes; the session it passes is not used
        // here.
        backend.invoke_url("fetch-btc-sentiment?force=true", "POST", json::object{}, [weak, seq](CallResult r) {
            auto self = weak.lock();
            if (!self || !self->started_) return;
            // refreshing clears even when the answer is stale, since a wake or fetch may have
            // taken a newer sequence meanwhile. Only a current answer is taken and ends loading.
            self->state_.refreshing = false;
            if (self->sequence_ == seq) {
                if (auto failure = failure_of(r)) log::error("[BTCSentimentDial] Error triggering fetch: {}", *failure);
                else self->take(r.data);
                self->state_.loading = false;
            }
            self->changed();
        });
    });
}

void BtcSentimentLoader::subscribe() {
    // Leaving first keeps at most one channel held.
    unsubscribe();
    channel_ = data_.realtime().channel(std::string(sentiment_channel), {.broadcast_self = false});
    channel_
        ->on_broadcast(std::string(sentiment_event),
                       [weak = weak_from_this()](const BroadcastMessage& m) {
                           auto self = weak.lock();
                           if (!self || !self->started_) return;
                           const auto figure = base::json_number(m.payload, "fearGreedIndex", base::NumberText::accept);
                           // A broadcast without a readable fearGreedIndex is ignored entirely,
                           // with no notification.
                           if (!figure) return;
                           self->state_.value = analytics::crypto::fear_greed_value(*figure);
                           // A broadcast is live data, so the cached flag clears.
                           self->state_.cached = false;
                           self->state_.marked_demo = self->state_.marked_demo || marked_demo(m.payload);
                           if (auto at = base::json_text_loose(m.payload, "timestamp")) self->state_.updated_at = *at;
                           // A broadcast that arrives before the first fetch answer also ends
                           // loading.
                           self->state_.loading = false;
                           self->changed();
                       })
        .subscribe([](ChannelStatus status, const std::string& error) {
            // Status changes without an error are not logged.
            if (!error.empty())
                log::warn("[BTCSentimentDial] {} channel {}: {}", sentiment_channel, channel_status_name(status), error);
        });
}

void BtcSentimentLoader::unsubscribe() {
    if (channel_) data_.realtime().remove_channel(channel_);
    channel_.reset();
}

// --- Headlines ---

std::vector<BtcNewsItem> news_items_from_json(const json::value& list) {
    std::vector<BtcNewsItem> out;
    // A non-array yields an empty list. Non-object entries are skipped, so the result can be
    // shorter than the input.
    if (!list.is_array()) return out;
    for (const auto& v : list.as_array()) {
        if (!v.is_object()) continue;
        out.push_back({.title = text_of(v, "title"),
                       .summary = text_of(v, "summary"),
                       .url = text_of(v, "url"),
                       .published_at = text_of(v, "published_at"),
                       .sentiment = base::json_number(v, "sentiment", base::NumberText::accept)});
    }
    return out;
}

std::shared_ptr<BtcNewsLoader> BtcNewsLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<BtcNewsLoader>(new BtcNewsLoader(data, std::move(on_change)));
}

void BtcNewsLoader::start() {
    // stop() bumps generation_, so this answer is dropped if it lands after stop(). Two start()
    // calls send two requests, and both answers apply.
    invoke_with_auth(data_.backend(), "fetch-btc-news", {}, [weak = weak_from_this(), g = generation_](CallResult r) {
        auto self = weak.lock();
        if (!self || self->generation_ != g) return;
        if (auto failure = failure_of(r)) {
            log::error("Error fetching BTC news: {}", *failure);
        } else {
            const json::value* news = base::json_member(r.data, "news");
            // A success without `news` clears the list; a failure keeps the previous items.
            self->state_.items = news ? news_items_from_json(*news) : std::vector<BtcNewsItem>{};
            // Unlike the sentiment loader, this flag reflects only the latest answer.
            self->state_.marked_demo = marked_demo(r.data);
        }
        self->state_.loading = false;
        if (self->on_change_) self->on_change_();
    });
}

// --- Treasuries ---

std::vector<TreasuryRow> treasury_rows_from_json(const json::value& rows) {
    std::vector<TreasuryRow> out;
    if (!rows.is_array()) return out;
    for (const auto& v : rows.as_array()) {
        if (!v.is_object()) continue;
        // A missing numeric field becomes 0, as does a missing rank.
        const auto num = [&](std::string_view k) { return base::json_number(v, k, base::NumberText::accept).value_or(0); };
        out.push_back({.rank = static_cast<int>(base::json_integer(v, "rank", base::NumberText::accept).value_or(0)),
                       .flag = text_of(v, "flag"),
                       .entity_name = text_of(v, "entity_name"),
                       .ticker = text_of(v, "ticker"),
                       .entity_type = text_of(v, "entity_type"),
                       .activity_30d = base::json_text_loose(v, "activity_30d").value_or(""),
                       .total_btc = num("total_btc"),
                       .total_cost = num("total_cost"),
                       .current_value = num("current_value"),
                       .percent_of_supply = num("percent_of_supply")});
    }
    return out;
}

std::shared_ptr<TreasuriesLoader> TreasuriesLoader::create(DataServices& data, std::function<void()> on_change,
                                                           std::function<void(const ShortToast&)> toast) {
    return std::shared_ptr<TreasuriesLoader>(new TreasuriesLoader(data, std::move(on_change), std::move(toast)));
}

void TreasuriesLoader::start() {
    data_.backend().from("btc_treasuries").select("*").order("rank", true).get(
        [weak = weak_from_this(), g = generation_](Result<QueryResult> r) {
            auto self = weak.lock();
            if (!self || self->generation_ != g) return;
            // A failed query shows a toast and keeps the previous rows.
            if (!r) {
                log::error("Error fetching treasuries: {}", r.error().message);
                if (self->toast_)
                    self->toast_(ShortToast{.kind = ShortToast::Kind::error, .message = "Failed to load treasury data"});
            } else {
                self->state_.rows = treasury_rows_from_json(r->data);
                // Recomputed from scratch on each success: true when any row is demo.
                self->state_.marked_demo = false;
                if (r->data.is_array())
                    for (const auto& row : r->data.as_array()) self->state_.marked_demo |= marked_demo(row);
            }
            self->state_.loading = false;
            if (self->on_change_) self->on_change_();
        });
}

// --- Owned by a view ---

namespace {
// Wraps the callback in the view's guard and tolerates an empty one, so a loader may be created
// without an on_change.
std::function<void()> guarded(View& view, std::function<void()> fn) {
    return view.guard([fn = std::move(fn)] {
        if (fn) fn();
    });
}
}  // namespace

std::shared_ptr<BtcSentimentLoader> use_btc_sentiment(View& view, std::function<void()> on_change) {
    auto loader = BtcSentimentLoader::create(view.app().data, guarded(view, std::move(on_change)));
    // The teardown closure shares ownership of the loader and stops it there.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

std::shared_ptr<BtcNewsLoader> use_btc_news(View& view, std::function<void()> on_change) {
    auto loader = BtcNewsLoader::create(view.app().data, guarded(view, std::move(on_change)));
    // For this loader, stop() only bumps generation_: a request in flight still completes, but its
    // answer is dropped.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

std::shared_ptr<TreasuriesLoader> use_btc_treasuries(View& view, std::function<void()> on_change) {
    auto loader = TreasuriesLoader::create(view.app().data, guarded(view, std::move(on_change)),
                                           // The guard calls only while the view lives.
                                           view.guard([&view](const ShortToast& t) { view.toast(t); }));
    // stop() bumps generation_, so a query answer that arrives after teardown neither updates rows
    // nor shows a toast.
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
