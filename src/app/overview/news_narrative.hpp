// The News & Narrative loader: the last day's stored stock headlines (`stock_news`, newest
// first, at most 150), each scored for impact, and then, when that read succeeded, the macro
// headlines of fetch-high-impact-news. Loads once per visit. A failed table read leaves both
// lists empty (and the macro function is not called); a failed macro call leaves the stock
// lists in place.
//
//   auto news = use_news_narrative(view, [&] { view.refresh("news"); });
//   for (const auto& item : news->state().lists.stock) card(item);
#pragma once

#include "analytics/overview/news.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::app {

class DataServices;
class View;

/// Table rows as stock news items (category "stock", impact from title and sentiment).
[[nodiscard]] std::vector<analytics::overview::NewsItem> read_stock_news(const boost::json::value& rows);
/// The macro function's `news` as items (category and impact from its category and score).
[[nodiscard]] std::vector<analytics::overview::NewsItem> read_macro_news(const boost::json::value& news);

struct NewsNarrativeState {
    analytics::overview::NewsLists lists;
    bool loading = true;
    bool macro_loading = false;
    bool demo = false;  ///< the headlines are the demo market's
    std::optional<std::string> error;
};

class NewsNarrativeLoader : public std::enable_shared_from_this<NewsNarrativeLoader> {
public:
    [[nodiscard]] static std::shared_ptr<NewsNarrativeLoader> create(DataServices& data,
                                                                     std::function<void()> on_change);
    void start();
    void stop();
    [[nodiscard]] const NewsNarrativeState& state() const { return state_; }

private:
    NewsNarrativeLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void load_macro(std::uint64_t seq, std::vector<analytics::overview::NewsItem> stock);
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    NewsNarrativeState state_;
    bool started_ = false;
    std::uint64_t sequence_ = 0;
};

[[nodiscard]] std::shared_ptr<NewsNarrativeLoader> use_news_narrative(View& view, std::function<void()> on_change);

}  // namespace zv::app
