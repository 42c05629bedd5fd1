// The breaking news ticker's loader (stock type): the backend function `fetch-stock-news`
// for the symbol, falling back to the stored `stock_news` rows when the call fails or finds
// nothing. Keeps at most four items; a result replaces the list only when it is non-empty,
// and only the newest load may change it. Shared by the symbol pages.
//
//   BreakingNews news(app, [&] { view.refresh("stocks-news"); });
//   news.load("MSFT");                       // on mount, on a symbol change, every 5 minutes
//   for (const NewsItem& n : news.items()) show(n);
#pragma once

#include "pages/equities/stock_data.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::pages::equities {

/// How often the stock ticker reloads.
inline constexpr std::chrono::minutes stock_news_reload{5};

/// Items of a `fetch-stock-news` answer (`items`) or of `stock_news` rows, first four, each
/// with `source` set to `source`.
[[nodiscard]] std::vector<NewsItem> news_from_json(const boost::json::value& items, std::string_view source);

class BreakingNews {
public:
    BreakingNews(app::AppContext& app, std::function<void()> changed);
    ~BreakingNews();
    BreakingNews(const BreakingNews&) = delete;
    BreakingNews& operator=(const BreakingNews&) = delete;

    void load(const std::string& symbol);
    [[nodiscard]] const std::vector<NewsItem>& items() const { return items_; }
    [[nodiscard]] bool loading() const { return loading_; }
    /// The item shown; goes back to the first when a new list arrives.
    [[nodiscard]] std::size_t shown() const { return shown_; }
    void show(std::size_t index);
    void next();
    void previous();

private:
    void read_stored(const std::string& symbol, std::uint64_t seq);
    void apply(std::vector<NewsItem> items, std::uint64_t seq);

    app::AppContext& app_;
    std::function<void()> changed_;
    std::vector<NewsItem> items_;
    std::size_t shown_ = 0;
    bool loading_ = false;
    std::uint64_t seq_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zv::pages::equities
