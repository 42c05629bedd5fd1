// The breaking news ticker's loader. Stock type: the backend function `fetch-stock-news` for
// the symbol, falling back to the stored `stock_news` rows when the call fails or finds
// nothing. Crypto type: `fetch-btc-news` (no fallback). Keeps at most four items; a result
// replaces the list only when it is non-empty, and only the newest load may change it.
// Shared by the symbol pages.
//
//   BreakingNews news(app, NewsKind::stock, [&] { view.refresh("stocks-news"); });
//   news.load("MSFT");                       // on mount, on a symbol change, every reload_period()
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

enum class NewsKind { stock, crypto };

/// How often a ticker reloads: 5 minutes (stock), 2 minutes (crypto).
[[nodiscard]] constexpr std::chrono::minutes reload_period(NewsKind kind) {
    return kind == NewsKind::stock ? std::chrono::minutes(5) : std::chrono::minutes(2);
}

/// Items of a `fetch-stock-news` answer (`items`) or of `stock_news` rows, first four, each
/// with `source` set to `source`.
[[nodiscard]] std::vector<NewsItem> news_from_json(const boost::json::value& items, std::string_view source);
/// The first four of a `fetch-btc-news` answer's `news`: `id` (or "btc-<index>"), `summary`
/// (or `description`), `published_at` (or `publishedAt`, or `now_iso`), `source` (its `title`
/// when an object, itself when text, else "Crypto News").
[[nodiscard]] std::vector<NewsItem> crypto_news_from_json(const boost::json::value& answer, std::string_view now_iso);

class BreakingNews {
public:
    BreakingNews(app::AppContext& app, NewsKind kind, std::function<void()> changed);
    ~BreakingNews();
    BreakingNews(const BreakingNews&) = delete;
    BreakingNews& operator=(const BreakingNews&) = delete;

    /// Loads the symbol's news (stock) or the crypto news (the symbol is not used).
    void load(const std::string& symbol);
    [[nodiscard]] NewsKind kind() const { return kind_; }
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

    void failed(const std::string& message);

    app::AppContext& app_;
    NewsKind kind_;
    std::function<void()> changed_;
    std::vector<NewsItem> items_;
    std::size_t shown_ = 0;
    bool loading_ = false;
    std::uint64_t seq_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zv::pages::equities
