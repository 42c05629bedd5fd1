/*
 * Loads the last day's stock headlines from the stock_news table, and then the macro headlines of
 * fetch-high-impact-news, once per start. start reads the table and shows the stock lists at once.
 * Only after that read succeeds does load_macro run. It carries the stock items with it, so both
 * lists can be rebuilt together. Both answers check the start's sequence number, so stop discards
 * anything still out.
 */
#include "app/overview/news_narrative.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::app {

namespace json = boost::json;
namespace ao = analytics::overview;

namespace {

constexpr int max_rows = 150;
constexpr auto window = std::chrono::hours(24);

ao::NewsInstant instant_of(const json::value& v, std::string_view key) {
    const auto text = base::json_text(v, key);
    const auto t = text ? base::parse_iso8601(*text) : std::nullopt;
    // A missing or unparsable stamp gives the default instant.
    return t ? ao::NewsInstant(t->time_since_epoch()) : ao::NewsInstant{};
}

std::string id_of(const json::value& v) {
    // A row without a usable id gets an empty id.
    if (auto id = base::json_text_loose(v, "id")) return *id;
    return {};
}

}  // namespace

std::vector<ao::NewsItem> read_stock_news(const json::value& rows) {
    std::vector<ao::NewsItem> out;
    if (!rows.is_array()) return out;
    for (const auto& r : rows.get_array()) {
        auto title = base::json_text(r, "title");
        // Rows without a non-empty title are skipped.
        if (!title || title->empty()) continue;
        ao::NewsItem n;
        n.id = id_of(r);
        // Impact is scored before the title is moved into the item, because the scoring reads the
        // title.
        n.impact = ao::stock_headline_impact(*title, base::json_number(r, "sentiment"));
        n.title = std::move(*title);
        n.summary = base::json_text(r, "summary").value_or("");
        n.url = base::json_text(r, "url").value_or("");
        n.published_at = instant_of(r, "published_at");
        n.category = "stock";
        n.symbol = base::json_text(r, "symbol").value_or("");
        out.push_back(std::move(n));
    }
    return out;
}

std::vector<ao::NewsItem> read_macro_news(const json::value& news) {
    std::vector<ao::NewsItem> out;
    if (!news.is_array()) return out;
    for (const auto& r : news.get_array()) {
        auto title = base::json_text(r, "title");
        if (!title || title->empty()) continue;
        ao::NewsItem n;
        n.id = id_of(r);
        n.title = std::move(*title);
        n.summary = base::json_text(r, "summary").value_or("");
        n.url = base::json_text(r, "url").value_or("");
        n.published_at = instant_of(r, "published_at");
        // The row's category text is mapped through macro_category, and a missing category is
        // passed as empty.
        n.category = std::string(ao::macro_category(base::json_text(r, "category").value_or("")));
        // A missing impactScore is scored as 0.
        n.impact = ao::macro_impact(base::json_number(r, "impactScore").value_or(0));
        out.push_back(std::move(n));
    }
    return out;
}

std::shared_ptr<NewsNarrativeLoader> NewsNarrativeLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<NewsNarrativeLoader>(new NewsNarrativeLoader(data, std::move(on_change)));
}

void NewsNarrativeLoader::changed() {
    if (on_change_) on_change_();
}

void NewsNarrativeLoader::start() {
    if (started_) return;
    started_ = true;
    // This is the start's sequence number; stop bumps it, so late answers from this visit are
    // dropped.
    const std::uint64_t seq = ++sequence_;
    state_.loading = true;
    // Only rows published in the 24 hours before now are asked for, newest first and at most
    // max_rows of them.
    const auto since = base::to_iso8601(data_.clock().now() - window);
    data_.backend()
        .from("stock_news")
        .select("id, title, summary, url, published_at, symbol, sentiment")
        .gte("published_at", since)
        .not_null("symbol")
        .order("published_at", false)
        .limit(max_rows)
        .get([weak = weak_from_this(), seq](Result<QueryResult> r) {
            auto self = weak.lock();
            if (!self || !self->started_ || seq != self->sequence_) return;
            auto& s = self->state_;
            // A failed read clears the lists and records the message, and the macro call is never
            // made.
            if (!r) {
                log::error("Error fetching news: {}", r.error().message);
                s.error = r.error().message;
                s.lists = {};
                s.loading = false;
                return self->changed();
            }
            auto stock = read_stock_news(r->data);
            // The stock lists are shown at once with no macro items, while macro_loading marks
            // that the second call is out.
            s.lists = ao::news_lists(stock, {});
            s.loading = false;
            s.macro_loading = true;
            self->changed();
            self->load_macro(seq, std::move(stock));
        });
}

void NewsNarrativeLoader::load_macro(std::uint64_t seq, std::vector<ao::NewsItem> stock) {
    invoke_with_auth(data_.backend(), "fetch-high-impact-news", {},
                     [weak = weak_from_this(), seq, stock = std::move(stock)](CallResult r) mutable {
                         auto self = weak.lock();
                         if (!self || !self->started_ || seq != self->sequence_) return;
                         auto& s = self->state_;
                         s.macro_loading = false;
                         if (r.error) {
                             log::error("Error fetching high-impact news: {}", *r.error);
                         } else if (const auto* news = base::json_member(r.data, "news")) {
                             s.lists = ao::news_lists(std::move(stock), read_macro_news(*news));
                             s.demo = base::json_text(r.data, "source") == "demo";
                         }
                         // This runs whether the call failed or not, so the cleared macro_loading
                         // always reaches the view.
                         self->changed();
                     });
}

void NewsNarrativeLoader::stop() {
    // There is no started_ check here, so stopping twice only bumps the sequence again.
    started_ = false;
    ++sequence_;
}

std::shared_ptr<NewsNarrativeLoader> use_news_narrative(View& view, std::function<void()> on_change) {
    auto loader = NewsNarrativeLoader::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace zv::app
