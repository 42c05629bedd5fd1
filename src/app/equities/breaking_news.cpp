/*
 * Loads the headlines for one ticker and keeps the list and the index of the item shown. Each load
 * takes a new sequence number, and every callback captures it with a weak pointer. A callback
 * returns early if the object is gone or a newer load has started, so only the newest answer
 * reaches apply or failed. Stock loads fall back from fetch-stock-news to read_stored when the
 * call fails or yields no items; crypto loads use fetch-btc-news alone.
 */
#include "app/equities/breaking_news.hpp"

#include "app/backend_client.hpp"
#include "app/data/invoke.hpp"
#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

namespace zv::app::equities {

namespace json = boost::json;

namespace {

// The demo market's headlines are simulated, and its answers say so.
bool demo_answer(const json::value& answer) { return base::json_text(answer, "source") == "demo"; }

}  // namespace

BreakingNews::BreakingNews(BackendClient& backend, base::Clock& clock, NewsKind kind, std::function<void()> changed)
    : backend_(backend), clock_(clock), kind_(kind), changed_(std::move(changed)) {}

void BreakingNews::load(const std::string& requested) {
    // Upper-casing makes "msft" and "MSFT" request and read the same rows.
    const std::string symbol = base::upper_ascii(requested);
    const std::uint64_t seq = ++seq_;
    // Loading shows only when there is nothing to display; a reload keeps the old items visible
    // meanwhile.
    loading_ = items_.empty();
    if (kind_ == NewsKind::crypto) {
        invoke_with_auth(backend_, "fetch-btc-news", {}, [weak = weak_factory_.get_weak_ptr(), seq](CallResult r) {
            auto* self = weak.get();
            if (!self || seq != self->seq_) return;
            if (r.error) return self->failed(*r.error);
            std::vector<NewsItem> items = read_crypto_news(r.data, base::to_iso8601(self->clock_.now()));
            // The demo flag comes from the whole answer's "source", so every item of one answer
            // gets the same flag.
            for (NewsItem& n : items) n.demo = demo_answer(r.data);
            self->apply(std::move(items), seq);
        });
        return;
    }
    invoke_with_auth(backend_, "fetch-stock-news", {.body = json::object{{"symbol", symbol}}},
                     [weak = weak_factory_.get_weak_ptr(), seq, symbol](CallResult r) {
                         auto* self = weak.get();
                         if (!self || seq != self->seq_) return;
                         std::vector<NewsItem> items;
                         if (!r.error) {
                             if (const json::value* list = base::json_member(r.data, "items"))
                                 items = read_news(*list, "Financial News", max_items);
                             for (NewsItem& n : items) n.demo = demo_answer(r.data);
                         }
                         // A call error is not logged here; it just sends the load to the stored
                         // rows.
                         if (items.empty()) return self->read_stored(symbol, seq);
                         self->apply(std::move(items), seq);
                     });
}

void BreakingNews::read_stored(const std::string& symbol, std::uint64_t seq) {
    backend_.from("stock_news")
        .eq("symbol", symbol)
        .order("published_at", false)
        .limit(max_items)
        .get([weak = weak_factory_.get_weak_ptr(), seq](Result<QueryResult> r) {
            auto* self = weak.get();
            if (!self || seq != self->seq_) return;
            if (!r) return self->failed(r.error().message);
            // Stored rows come back newest first, limited to max_items.
            self->apply(read_news(r->data, "Cached", max_items), seq);
        });
}

void BreakingNews::failed(const std::string& message) {
    log::warn("Failed to fetch breaking news: {}", message);
    loading_ = false;
    if (changed_) changed_();
}

void BreakingNews::apply(std::vector<NewsItem> items, std::uint64_t seq) {
    // Guards again, so an older answer can never replace a newer list.
    if (seq != seq_) return;
    loading_ = false;
    // An empty result keeps the previous list and its shown index.
    if (!items.empty()) {
        items_ = std::move(items);
        shown_ = 0;
    }
    if (changed_) changed_();
}

void BreakingNews::show(std::size_t index) {
    // The index wraps: with 4 items, 5 selects item 1.
    if (!items_.empty()) shown_ = index % items_.size();
}
void BreakingNews::next() {
    if (!items_.empty()) shown_ = (shown_ + 1) % items_.size();
}
void BreakingNews::previous() {
    // Adding the size first avoids unsigned wrap-around: from 0 with 4 items, (0 + 3) % 4 gives 3.
    if (!items_.empty()) shown_ = (shown_ + items_.size() - 1) % items_.size();
}

}  // namespace zv::app::equities
