// The crypto market's plain readings: pair names, the order book from its price levels, the
// heat map's bubbles and the page's price and volume texts. Standard library only.
//
//   PairName n = pair_name("ethbtc");                 // {"ETH/BTC", "ETH", "BTC"}
//   OrderBook book = order_book(bids, asks, 15);      // running totals, percentages, imbalance
//   Bubble b = heat_bubble(7, 12.5);                  // size 125, left 50 %, top 35 %
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::analytics::crypto {

/// A pair's display name and its two assets, upper case.
struct PairName {
    std::string display;  ///< "BTC/USDT"; the pair itself when no quote is known
    std::string base;     ///< "BTC"
    std::string quote;    ///< "USDT"; empty when no quote is known
};

/// The quote is known only as the pair's suffix: "USDT", else the first of BTC, ETH, BNB,
/// BUSD, USDC the pair ends with; the base is what comes before it ("BTCSTBTC" gives base
/// BTCST). A pair that is only a quote, or ends with none, names itself.
[[nodiscard]] PairName pair_name(std::string_view pair);

/// The chat's symbol: the pair without its quote as a suffix ("USDCUSDT" -> "USDC"), and
/// without a trailing "USD" when that is what it ends with.
[[nodiscard]] std::string chat_symbol(std::string_view pair);

/// One coin of the heat map's fixed list.
struct HeatCoin {
    std::string_view pair, name, display;
};
[[nodiscard]] std::span<const HeatCoin> heat_coins();

/// The coin aggregator's id for a base asset ("BTC" -> "bitcoin"; unknown: lower case).
[[nodiscard]] std::string coin_id(std::string_view base);
/// The coin card's name for a base asset ("BTC" -> "Bitcoin"; unknown: the base).
[[nodiscard]] std::string coin_name(std::string_view base);

struct Level {
    double price = 0;
    double quantity = 0;
};

struct BookRow {
    double price = 0;
    double quantity = 0;
    double total = 0;       ///< quantity from the best level down to this one
    double percentage = 0;  ///< total / the side's quantity x 100; 0 for an empty side
};

struct OrderBook {
    std::vector<BookRow> bids, asks;  ///< best first
    double best_bid = 0, best_ask = 0;
    double spread = 0;     ///< best ask - best bid; 0 without both sides
    double imbalance = 0;  ///< (bid qty - ask qty) / (bid qty + ask qty) x 100; 0 when both are 0
    std::int64_t last_updated = 0;
};

/// The book from its levels (best first), at most `depth` per side. Levels that are not
/// finite positive numbers are left out.
[[nodiscard]] OrderBook order_book(std::span<const Level> bids, std::span<const Level> asks, std::size_t depth = 15,
                                   std::int64_t now_ms = 0);

/// Width in percent of the "Buy Pressure" part of the pressure bar: 50 + imbalance / 2,
/// held within 0..100.
[[nodiscard]] double buy_pressure_width(double imbalance);

/// One heat-map bubble at position `o` for a 24-hour change in percent.
struct Bubble {
    double size = 0;         ///< px
    int column = 0, row = 0;
    double left = 0, top = 0;  ///< percent of the field, the bubble's centre
    std::string fill;          ///< hsl(...)
    bool up = false;           ///< border green (else red)
    enum class Glow { none, green, strong_green, red, strong_red } glow = Glow::none;
    double symbol_font = 0, price_font = 0, change_font = 0;  ///< px
    double duration_s = 0, delay_s = 0;                       ///< drift loop
};
[[nodiscard]] Bubble heat_bubble(std::size_t o, double change_percent);

// --- texts ------------------------------------------------------------------------------

/// "1,234.5" style grouping of a fixed-decimals number ("-" before negatives).
[[nodiscard]] std::string grouped(double v, int decimals);
/// Header price: "$" with 2 decimals when >= 1, else 4 significant digits ("$0.0001234").
[[nodiscard]] std::string header_price(double price);
/// Search row price: "$" with 2 decimals when >= 1, else 3 significant digits.
[[nodiscard]] std::string search_price(double price);
/// Bubble price: >= 1000 "$" grouped without decimals, >= 1 two decimals, else four.
[[nodiscard]] std::string bubble_price(double price);
/// "+1.23%" / "-0.50%": sign always, 2 decimals.
[[nodiscard]] std::string signed_percent(double v);
/// Quote volume: "$1.2B", "$1.2M", "$1.2K", else whole dollars.
[[nodiscard]] std::string volume_short(double v);
/// Coin card money: "$1.23T", "$1.23B", "$1.23M", else "$" grouped with 2 decimals.
[[nodiscard]] std::string money_large(double v);
/// Supply: >= 1e6 "19.80M BTC", else "21,000 BTC".
[[nodiscard]] std::string supply_text(double v, std::string_view base);
/// Ladder amounts: 4 decimals when >= 1, else 6.
[[nodiscard]] std::string amount_text(double v);

}  // namespace zv::analytics::crypto
