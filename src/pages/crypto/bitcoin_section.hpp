// The crypto page's bitcoin cards as one part of the page: liquidations, the 4-year cycle,
// the sentiment dial, the AI chat, news and sentiment, and the treasuries table. Each card
// is a panel with its own loaders; the page places them and tells the section when its pair
// or its market stream changed.
//
//   BitcoinSection bitcoin{[this] { return feed_view(); }};
//   bitcoin.start(view);
//   Html chat = view.render_panel(bitcoin_panels::chat, {.class_name = "panel"});
//   if (bitcoin.handle_action(name, form)) return;   // in the page's on_action
#pragma once

#include "analytics/crypto/liquidations.hpp"
#include "net/http.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::app {
class View;
}

namespace zv::pages::crypto {

namespace bitcoin_panels {
inline constexpr std::string_view liquidations = "crypto-liquidations";
inline constexpr std::string_view cycle = "crypto-cycle";            ///< shown for base BTC only
inline constexpr std::string_view sentiment = "crypto-sentiment";
inline constexpr std::string_view chat = "crypto-chat";
inline constexpr std::string_view news = "crypto-news";
inline constexpr std::string_view treasuries = "crypto-treasuries";  ///< shown for base BTC only
}  // namespace bitcoin_panels

/// What the bitcoin cards read from the page's market stream, at the moment they render.
struct MarketFeedView {
    std::string pair;       ///< upper case, "BTCUSDT"
    std::string base;       ///< "BTC"
    bool signed_in = false;
    bool connected = false;  ///< the pair's stream is open (never without a signed-in user)
    bool has_ticker = false;
    /// The pair's liquidation state; null while there is none yet.
    const analytics::crypto::LiquidationState* liquidations = nullptr;
    /// The exchange's REST base the page reads ("https://api.binance.com", or the demo
    /// market's loopback address); the cycle card's last source pages its weekly klines.
    std::string exchange_rest;
    /// Whether the exchange is the demo market's: its figures are then marked demo.
    bool demo_exchange = true;
};

class BitcoinSection {
public:
    /// `feed` is called while rendering; it must stay callable as long as the section lives.
    explicit BitcoinSection(std::function<MarketFeedView()> feed);
    ~BitcoinSection();
    BitcoinSection(const BitcoinSection&) = delete;
    BitcoinSection& operator=(const BitcoinSection&) = delete;

    /// Registers the six panels with `view` and starts their loaders; `view` outlives the section.
    void start(app::View& view);
    /// The selected pair changed: the chat starts over, the BTC-only cards show or hide.
    void pair_changed();
    /// The market stream's liquidations, connection or ticker changed.
    void market_changed();
    /// A user action of the section's cards (the chat's question, the sentiment refresh, the
    /// treasuries' filters): handled (true) or left to the page (false). The page's
    /// on_action calls this first.
    bool handle_action(std::string_view name, const net::Fields& form);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zv::pages::crypto
