// The crypto page's cards as render functions of plain inputs: the quote line of the header,
// the pair search, the coin card, the chart card, the order-book card and the heat map. No
// I/O; the page passes what it holds.
//
//   Html book = render_book_card(market_view);
#pragma once

#include "analytics/crypto/market.hpp"
#include "app/crypto/records.hpp"
#include "app/ui/html.hpp"
#include "pages/equities/stock_panels.hpp"
#include "pages/equities/stock_tabs.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::pages::crypto {

/// The actions the page's controls post; the page's handler reads the same names.
namespace crypto_actions {
inline constexpr std::string_view tab_activate = "crypto-tab-activate";
inline constexpr std::string_view tab_close = "crypto-tab-close";
inline constexpr std::string_view tab_new = "crypto-tab-new";
inline constexpr std::string_view tab_duplicate = "crypto-tab-duplicate";
inline constexpr std::string_view tab_close_others = "crypto-tab-close-others";
inline constexpr std::string_view tab_close_right = "crypto-tab-close-right";
inline constexpr std::string_view tab_reorder = "crypto-tab-reorder";
inline constexpr std::string_view choose_pair = "crypto-choose-pair";
inline constexpr std::string_view toggle_card = "crypto-toggle-card";
inline constexpr std::string_view toggle_left = "crypto-toggle-left";
inline constexpr std::string_view toggle_right = "crypto-toggle-right";
inline constexpr std::string_view news_hover = "crypto-news-hover";
inline constexpr std::string_view news_next = "crypto-news-next";
inline constexpr std::string_view news_prev = "crypto-news-prev";
inline constexpr std::string_view news_show = "crypto-news-show";
}  // namespace crypto_actions

/// The crypto tabs: default BTCUSDT, ids "crypto-tab-...", shown by their display symbol,
/// stored with `displaySymbol` and `baseAsset`.
extern const equities::TabKind crypto_tab_kind;
inline constexpr std::string_view crypto_tabs_key = "crypto-tabs";
extern const equities::TabBarSpec crypto_tab_bar;

/// A pair as typed or stored: letters and digits, upper-cased, 2 to 20 characters.
[[nodiscard]] std::optional<std::string> read_pair(std::string_view text);

/// What the cards read of the market at the moment they render.
struct MarketView {
    std::string pair;     ///< "BTCUSDT"
    analytics::crypto::PairName names;
    bool demo = true;     ///< the demo market's figures: marked, never called live
    bool signed_in = false;
    bool connected = false;  ///< the stream is open
    bool loading = true;
    bool spot_only = false;
    std::optional<std::string> error;
    const app::crypto::Ticker* ticker = nullptr;
    const analytics::crypto::OrderBook* book = nullptr;
    std::span<const app::crypto::MarketRow> market;
    const app::crypto::CoinFacts* facts = nullptr;
    std::int64_t rendered_ms = 0;  ///< when the card is rendered (the book card carries it, for measurements)
};

/// Display symbol badge, LIVE / DELAYED (DEMO for the demo market), price and change.
[[nodiscard]] app::Html render_quote(const MarketView& v);
/// The pair search field and its list; `action` builds the choose address.
[[nodiscard]] app::Html render_search(std::span<const app::crypto::SearchPair> pairs, bool loading, bool demo,
                                      const equities::ActionUrl& action);
/// The coin card (collapsible, id "crypto-info-<BASE>").
[[nodiscard]] app::Html render_coin_card(const MarketView& v, bool open, const equities::ActionUrl& action);
/// The chart card: the vendor's frame for real prices when `vendor` is given, else our own
/// candlestick chart with the live price as the last bar.
[[nodiscard]] app::Html render_crypto_chart(const MarketView& v, std::span<const analytics::Candle> candles,
                                            bool candles_loading, const equities::VendorChart* vendor);
[[nodiscard]] app::Html render_book_card(const MarketView& v);
[[nodiscard]] app::Html render_heat_map(const MarketView& v);

}  // namespace zv::pages::crypto
