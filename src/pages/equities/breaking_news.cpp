/*
 * Turns backend news answers into at most four NewsItems and runs BreakingNews loads. A stock load
 * calls fetch-stock-news and, when that yields no items for any reason, reads the stored
 * stock_news rows newest first; a crypto load calls fetch-btc-news only. Each load takes a new
 * sequence number, and every callback drops its result unless the object still exists and that
 * number is still the newest. Both apply and failed clear the loading flag and call the change
 * callback.
 */
#include "pages/equities/breaking_news.hpp"

#include "app/backend_client.hpp"
#include "app/context.hpp"
#include "app/data/invoke.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace zv::pages::equities {

namespace json = boost::json;

namespace {

// A missing key and a non-string value both read as an empty string, so callers treat empty as
// absent.
std::string text(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The fields both kinds read the same way.
NewsItem item_from(const json::object& o) {
    // Sentiment is set only from a finite number; anything else leaves the item's default.
    NewsItem n{.id = text(o, "id"),
               .title = text(o, "title"),
               .url = text(o, "url"),
               .published_at = text(o, "published_at"),
               .summary = text(o, "summary")};
    if (const json::value* s = o.if_contains("sentiment"); s && s->is_number()) {
        const double d = s->to_number<double>();
        if (std::isfinite(d)) n.sentiment = d;
    }
    return n;
}

}  // namespace

// A non-array gives an empty list. Non-object entries are skipped without being counted, so up to
// four objects are taken even when other values are mixed in.
std::vector<NewsItem> news_from_json(const json::value& items, std::string_view source) {
    std::vector<NewsItem> out;
    if (!items.is_array()) return out;
    for (const json::value& v : items.as_array()) {
        if (out.size() == 4) break;
        if (!v.is_object()) continue;
        NewsItem n = item_from(v.as_object());
        n.source = std::string(source);
        out.push_back(std::move(n));
    }
    return out;
}

// Unlike news_from_json, only the first four entries are looked at, so a non-object among them
// leaves fewer than four items. The fallback id uses the array position, e.g. the third entry
// becomes "btc-2".
std::vector<NewsItem> crypto_news_from_json(const json::value& answer, std::string_view now_iso) {
    std::vector<NewsItem> out;
    const json::value* list = answer.is_object() ? answer.as_object().if_contains("news") : nullptr;
    if (!list || !list->is_array()) return out;
    const json::array& news = list->as_array();
    for (std::size_t i = 0; i < std::min<std::size_t>(4, news.size()); ++i) {
        if (!news[i].is_object()) continue;
        const json::object& o = news[i].as_object();
        NewsItem n = item_from(o);
        if (n.id.empty()) n.id = "btc-" + std::to_string(i);
        if (n.summary.empty()) n.summary = text(o, "description");
        if (n.published_at.empty()) n.published_at = text(o, "publishedAt");
        // When neither date field is present, the item is stamped with the time of the answer's
        // arrival.
        if (n.published_at.empty()) n.published_at = std::string(now_iso);
        // An object source gives its title, a string source gives itself; either way an empty
        // result falls back to "Crypto News".
        const json::value* source = o.if_contains("source");
        if (source && source->is_object())
            n.source = text(source->as_object(), "title");
        else if (source && source->is_string())
            n.source = std::string(source->as_string());
        if (n.source.empty()) n.source = "Crypto News";
        out.push_back(std::move(n));
    }
    return out;
}

BreakingNews::BreakingNews(app::AppContext& app, NewsKind kind, std::function<void()> changed)
    : app_(app), kind_(kind), changed_(std::move(changed)) {}

BreakingNews::~BreakingNews() = default;

void BreakingNews::load(const std::string& symbol_in) {
    if (!app_.backend) return;
    // The upper-cased symbol is what the backend call sends and what the stored rows are queried
    // by.
    const std::string symbol = upper(symbol_in);
    // Any callback still pending from an earlier load now carries an older number and is dropped.
    const std::uint64_t seq = ++seq_;
    // Loading shows only when nothing is on screen yet; a reload keeps the current list visible.
    loading_ = items_.empty();
    if (kind_ == NewsKind::crypto) {
        app::invokeWithAuth(
            *app_.backend, "fetch-btc-news", {}, [this, seq, alive = std::weak_ptr<int>(alive_)](app::CallResult r) {
                // Once the object is destroyed, alive_ is gone and the weak pointer fails to lock,
                // so the callback touches no members.
                if (!alive.lock() || seq != seq_) return;
                // A crypto error keeps the current items and only clears loading.
                if (r.error) return failed(*r.error);
                std::vector<NewsItem> items = crypto_news_from_json(r.data, base::to_iso8601(app_.clock.now()));
                // Every item of the answer is marked demo when the answer's source is "demo".
                const bool demo = r.data.is_object() && text(r.data.as_object(), "source") == "demo";
                for (NewsItem& n : items) n.demo = demo;
                apply(std::move(items), seq);
            });
        return;
    }
    app::invokeWithAuth(*app_.backend, "fetch-stock-news", {.body = json::object{{"symbol", symbol}}},
                        [this, seq, symbol, alive = std::weak_ptr<int>(alive_)](app::CallResult r) {
                            if (!alive.lock() || seq != seq_) return;
                            std::vector<NewsItem> items;
                            if (!r.error && r.data.is_object()) {
                                const json::object& answer = r.data.as_object();
                                if (const json::value* list = answer.if_contains("items"))
                                    items = news_from_json(*list, "Financial News");
                                // The demo market's headlines are simulated, and say so.
                                const bool demo = text(answer, "source") == "demo";
                                for (NewsItem& n : items) n.demo = demo;
                            }
                            // An error, a non-object answer or no items all fall back to the
                            // stored rows, with the same sequence number so a newer load still
                            // wins.
                            if (items.empty()) return read_stored(symbol, seq);
                            apply(std::move(items), seq);
                        });
}

// The four newest stored rows for the symbol, labelled "Cached".
void BreakingNews::read_stored(const std::string& symbol, std::uint64_t seq) {
    app_.backend->from("stock_news")
        .eq("symbol", symbol)
        .order("published_at", false)
        .limit(4)
        .get([this, seq, alive = std::weak_ptr<int>(alive_)](Result<app::QueryResult> r) {
            if (!alive.lock() || seq != seq_) return;
            if (!r) return failed(r.error().message);
            apply(news_from_json(r->data, "Cached"), seq);
        });
}

// The current items stay as they are; only the loading flag and the notification change.
void BreakingNews::failed(const std::string& message) {
    log::warn("Failed to fetch breaking news: {}", message);
    loading_ = false;
    if (changed_) changed_();
}

// Sequence checked again here. An empty result keeps the previous list but still clears loading
// and notifies.
void BreakingNews::apply(std::vector<NewsItem> items, std::uint64_t seq) {
    if (seq != seq_) return;
    loading_ = false;
    if (!items.empty()) {
        items_ = std::move(items);
        shown_ = 0;
    }
    if (changed_) changed_();
}

// The index wraps, e.g. 5 with four items shows item 1.
void BreakingNews::show(std::size_t index) {
    if (!items_.empty()) shown_ = index % items_.size();
}
void BreakingNews::next() {
    if (!items_.empty()) shown_ = (shown_ + 1) % items_.size();
}
void BreakingNews::previous() {
    // The size is added before subtracting one so the unsigned index never goes below zero: from 0
    // with four items it goes to 3.
    if (!items_.empty()) shown_ = (shown_ + items_.size() - 1) % items_.size();
}

}  // namespace zv::pages::equities
