#include "pages/equities/breaking_news.hpp"

#include "app/backend_client.hpp"
#include "app/context.hpp"
#include "app/data/invoke.hpp"
#include "base/log.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace zv::pages::equities {

namespace json = boost::json;

namespace {

std::string text(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

}  // namespace

std::vector<NewsItem> news_from_json(const json::value& items, std::string_view source) {
    std::vector<NewsItem> out;
    if (!items.is_array()) return out;
    for (const json::value& v : items.as_array()) {
        if (out.size() == 4) break;
        if (!v.is_object()) continue;
        const json::object& o = v.as_object();
        NewsItem n{.title = text(o, "title"), .url = text(o, "url"), .source = std::string(source), .published_at = text(o, "published_at"),
                   .summary = text(o, "summary")};
        if (const json::value* s = o.if_contains("sentiment"); s && s->is_number()) {
            const double d = s->to_number<double>();
            if (std::isfinite(d)) n.sentiment = d;
        }
        out.push_back(std::move(n));
    }
    return out;
}

BreakingNews::BreakingNews(app::AppContext& app, std::function<void()> changed) : app_(app), changed_(std::move(changed)) {}

BreakingNews::~BreakingNews() = default;

void BreakingNews::load(const std::string& symbol_in) {
    if (!app_.backend) return;
    const std::string symbol = upper(symbol_in);
    const std::uint64_t seq = ++seq_;
    loading_ = items_.empty();
    app::invokeWithAuth(*app_.backend, "fetch-stock-news", {.body = json::object{{"symbol", symbol}}},
                        [this, seq, symbol, alive = std::weak_ptr<int>(alive_)](app::CallResult r) {
                            if (!alive.lock() || seq != seq_) return;
                            std::vector<NewsItem> items;
                            if (!r.error && r.data.is_object()) {
                                const json::object& answer = r.data.as_object();
                                if (const json::value* list = answer.if_contains("items")) items = news_from_json(*list, "Financial News");
                                // The demo market's headlines are simulated, and say so.
                                const bool demo = text(answer, "source") == "demo";
                                for (NewsItem& n : items) n.demo = demo;
                            }
                            if (items.empty()) return read_stored(symbol, seq);
                            apply(std::move(items), seq);
                        });
}

void BreakingNews::read_stored(const std::string& symbol, std::uint64_t seq) {
    app_.backend->from("stock_news").eq("symbol", symbol).order("published_at", false).limit(4).get(
        [this, seq, alive = std::weak_ptr<int>(alive_)](Result<app::QueryResult> r) {
            if (!alive.lock() || seq != seq_) return;
            if (!r) {
                log::warn("Failed to fetch breaking news: {}", r.error().message);
                loading_ = false;
                if (changed_) changed_();
                return;
            }
            apply(news_from_json(r->data, "Cached"), seq);
        });
}

void BreakingNews::apply(std::vector<NewsItem> items, std::uint64_t seq) {
    if (seq != seq_) return;
    loading_ = false;
    if (!items.empty()) {
        items_ = std::move(items);
        shown_ = 0;
    }
    if (changed_) changed_();
}

void BreakingNews::show(std::size_t index) {
    if (!items_.empty()) shown_ = index % items_.size();
}
void BreakingNews::next() {
    if (!items_.empty()) shown_ = (shown_ + 1) % items_.size();
}
void BreakingNews::previous() {
    if (!items_.empty()) shown_ = (shown_ + items_.size() - 1) % items_.size();
}

}  // namespace zv::pages::equities
