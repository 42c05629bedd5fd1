// The breaking news ticker's loader. Stock kind: the backend function `fetch-stock-news` for
// the symbol, falling back to the stored `stock_news` rows when the call fails or finds
// nothing. Crypto kind: `fetch-btc-news` (no fallback). Keeps at most four items; a result
// replaces the list only when it is non-empty, and only the newest load may change it.
// Shared by the symbol pages and the crypto page.
//
//   BreakingNews news(backend, clock, NewsKind::stock, [&] { view.refresh("stocks-news"); });
//   news.load("MSFT");                       // on mount, on a symbol change, every reload_period()
//   for (const NewsItem& n : news.items()) show(n);
#pragma once

#include "app/equities/records.hpp"
#include "base/weak_ptr.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::base {
class Clock;
}

namespace zv::app {
class BackendClient;
}

namespace zv::app::equities {

enum class NewsKind { stock, crypto };

/// How often a ticker reloads: 5 minutes (stock), 2 minutes (crypto).
[[nodiscard]] constexpr std::chrono::minutes reload_period(NewsKind kind) {
    return kind == NewsKind::stock ? std::chrono::minutes(5) : std::chrono::minutes(2);
}

class BreakingNews {
public:
    /// The most items a ticker shows.
    static constexpr std::size_t max_items = 4;

    BreakingNews(BackendClient& backend, base::Clock& clock, NewsKind kind, std::function<void()> changed);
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

    BackendClient& backend_;
    base::Clock& clock_;
    NewsKind kind_;
    std::function<void()> changed_;
    std::vector<NewsItem> items_;
    std::size_t shown_ = 0;
    bool loading_ = false;
    std::uint64_t seq_ = 0;
    base::WeakPtrFactory<BreakingNews> weak_factory_{this};
};

}  // namespace zv::app::equities
