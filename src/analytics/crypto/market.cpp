/*
 * Turns raw market data into display values. Pair strings become a base and a quote, and coin
 * bases become aggregator ids and names from a fixed table. Price levels become order-book rows
 * with running totals, and a position with a change becomes a heat-map bubble. Numbers become the
 * page's price, volume and supply texts. The text helpers build on fixed, a printf-style
 * formatter, and on grouped, which adds thousands separators; below 1, header_price and
 * search_price switch to significant_decimals. The functions share no state.
 */
#include "analytics/crypto/market.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace zv::analytics::crypto {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Decimals that show `digits` significant digits of |v| < 1 (at least 2, at most 12).
int significant_decimals(double v, int digits) {
    const double a = std::fabs(v);
    // Zero and non-finite values have no leading digit, so they fall back to 2 decimals.
    if (a == 0 || !std::isfinite(a)) return 2;
    const int lead = static_cast<int>(std::floor(std::log10(a)));  // -1 for 0.1.., -4 for 0.000123
    // Example: 0.000123 at 4 digits gives lead -4, so 4 - 1 + 4 = 7 decimals ("0.0001230"); 0.5 at
    // 3 digits gives lead -1, so 3 decimals.
    return std::clamp(digits - 1 - lead, 2, 12);
}

struct Coin {
    std::string_view base, id, name;
};
// Matched by exact upper-case base; an empty name makes coin_name fall back to the base itself.
constexpr Coin coin_table[] = {
    {"BTC", "bitcoin", "Bitcoin"},      {"ETH", "ethereum", "Ethereum"},   {"BNB", "binancecoin", "BNB"},
    {"XRP", "ripple", "XRP"},           {"ADA", "cardano", "Cardano"},     {"SOL", "solana", "Solana"},
    {"DOGE", "dogecoin", "Dogecoin"},   {"DOT", "polkadot", "Polkadot"},   {"MATIC", "matic-network", "Polygon"},
    {"LTC", "litecoin", "Litecoin"},    {"AVAX", "avalanche-2", "Avalanche"}, {"LINK", "chainlink", "Chainlink"},
    {"UNI", "uniswap", ""},             {"ATOM", "cosmos", ""},
};

// Returned as-is by heat_coins; the array has static storage, so the span it returns stays valid.
constexpr HeatCoin heat_list[] = {
    {"BTCUSDT", "Bitcoin", "BTC"},    {"ETHUSDT", "Ethereum", "ETH"},          {"BNBUSDT", "BNB", "BNB"},
    {"XRPUSDT", "XRP", "XRP"},        {"ADAUSDT", "Cardano", "ADA"},           {"SOLUSDT", "Solana", "SOL"},
    {"DOGEUSDT", "Dogecoin", "DOGE"}, {"DOTUSDT", "Polkadot", "DOT"},          {"MATICUSDT", "Polygon", "MATIC"},
    {"LTCUSDT", "Litecoin", "LTC"},   {"AVAXUSDT", "Avalanche", "AVAX"},       {"LINKUSDT", "Chainlink", "LINK"},
    {"UNIUSDT", "Uniswap", "UNI"},    {"ATOMUSDT", "Cosmos", "ATOM"},          {"ETCUSDT", "Ethereum Classic", "ETC"},
    {"XLMUSDT", "Stellar", "XLM"},    {"NEARUSDT", "NEAR Protocol", "NEAR"},   {"APTUSDT", "Aptos", "APT"},
    {"FILUSDT", "Filecoin", "FIL"},   {"ARBUSDT", "Arbitrum", "ARB"},
};

std::vector<BookRow> side_rows(std::span<const Level> levels, std::size_t depth) {
    std::vector<BookRow> rows;
    for (const Level& l : levels) {
        // depth counts kept rows, not input levels, so rejected levels do not use up the depth.
        if (rows.size() >= depth) break;
        if (!std::isfinite(l.price) || !std::isfinite(l.quantity) || l.price <= 0 || l.quantity <= 0) continue;
        rows.push_back({.price = l.price, .quantity = l.quantity});
    }
    double running = 0;
    // Example: quantities 2, 3, 5 give totals 2, 5, 10 and then percentages 20, 50, 100.
    for (BookRow& r : rows) r.total = (running += r.quantity);
    // An empty side has no rows; a side's percentages are of its own quantity, never 0 / 0.
    for (BookRow& r : rows) r.percentage = running > 0 ? r.total / running * 100 : 0;
    return rows;
}

}  // namespace

PairName pair_name(std::string_view pair_in) {
    const std::string pair = upper(pair_in);
    auto split = [&](std::string_view quote) -> PairName {
        // The quote's length is cut from the end, and ends_with requires the pair to be longer
        // than the quote, so the base is never empty.
        std::string base = pair.substr(0, pair.size() - quote.size());
        return {base + "/" + std::string(quote), base, std::string(quote)};
    };
    auto ends_with = [&](std::string_view q) { return pair.size() > q.size() && pair.ends_with(q); };
    if (ends_with("USDT")) return split("USDT");
    for (std::string_view q : {"BTC", "ETH", "BNB", "BUSD", "USDC"})
        if (ends_with(q)) return split(q);
    // A pair with no known quote, or one no longer than its quote (such as "USDT" alone), names
    // itself with an empty quote.
    return {pair, pair, ""};
}

std::string chat_symbol(std::string_view pair) {
    PairName n = pair_name(pair);
    std::string s = n.base;
    // Only a pair with no known quote loses a trailing USD: "btcusd" gives "BTC", while "USD"
    // alone stays as it is.
    if (n.quote.empty() && s.size() > 3 && s.ends_with("USD")) s.resize(s.size() - 3);
    return s;
}

std::span<const HeatCoin> heat_coins() { return heat_list; }

std::string coin_id(std::string_view base_in) {
    const std::string base = upper(base_in);
    for (const Coin& c : coin_table)
        if (c.base == base) return std::string(c.id);
    // Unknown bases fall back to the lower-case base, e.g. "NEAR" -> "near".
    return lower(base);
}

std::string coin_name(std::string_view base_in) {
    const std::string base = upper(base_in);
    for (const Coin& c : coin_table)
        if (c.base == base && !c.name.empty()) return std::string(c.name);
    return base;
}

OrderBook order_book(std::span<const Level> bids, std::span<const Level> asks, std::size_t depth,
                     std::int64_t now_ms) {
    OrderBook b;
    b.bids = side_rows(bids, depth);
    b.asks = side_rows(asks, depth);
    b.best_bid = b.bids.empty() ? 0 : b.bids.front().price;
    b.best_ask = b.asks.empty() ? 0 : b.asks.front().price;
    // A missing side gives a spread of 0 rather than a difference against its 0 best price.
    b.spread = b.bids.empty() || b.asks.empty() ? 0 : b.best_ask - b.best_bid;
    // The last row's total is the side's whole kept quantity. Example: bids 6 and asks 4 give (6 -
    // 4) / 10 x 100 = 20.
    const double bq = b.bids.empty() ? 0 : b.bids.back().total;
    const double aq = b.asks.empty() ? 0 : b.asks.back().total;
    b.imbalance = bq + aq > 0 ? (bq - aq) / (bq + aq) * 100 : 0;
    b.last_updated = now_ms;
    return b;
}

double buy_pressure_width(double imbalance) {
    if (!std::isfinite(imbalance)) return 50;
    // Example: imbalance 20 gives 60, while -140 would give -20 and is held at 0.
    return std::clamp(50 + imbalance / 2, 0.0, 100.0);
}

Bubble heat_bubble(std::size_t o, double change) {
    Bubble b;
    const double pos = static_cast<double>(o);
    // Earlier positions get larger bubbles: o = 0 gives 160, o = 7 gives 125, and from o = 20 on
    // the size stays at 60.
    b.size = std::clamp(160 - 5 * pos, 60.0, 180.0);
    b.column = static_cast<int>(o % 5);
    b.row = static_cast<int>(o / 5);
    // A fixed per-position offset in -3..2. For o = 7, jx = 119 % 6 - 3 = 2 and jy = 91 % 6 - 3 =
    // -2, so column 2, row 1 gives left 50 and top 35.
    const int jx = static_cast<int>((17 * o) % 6) - 3, jy = static_cast<int>((13 * o) % 6) - 3;
    b.left = std::clamp(12.0 + 18 * b.column + jx, 8.0, 88.0);
    b.top = std::clamp(15.0 + 22 * b.row + jy, 10.0, 85.0);
    // A non-finite change is read as 0, which gives the lighter red fill, no glow and up false.
    if (!std::isfinite(change)) change = 0;
    b.fill = change > 10 ? "hsl(142, 76%, 45%)"
             : change > 5 ? "hsl(142, 60%, 35%)"
             : change > 0 ? "hsl(142, 40%, 25%)"
             : change > -5 ? "hsl(0, 60%, 35%)"
                           : "hsl(0, 70%, 45%)";
    b.up = change > 0;
    // On the red side the glow has its own thresholds: a change of -7 glows red, while -3 gets no
    // glow.
    b.glow = change > 10    ? Bubble::Glow::strong_green
             : change > 5   ? Bubble::Glow::green
             : change < -10 ? Bubble::Glow::strong_red
             : change < -5  ? Bubble::Glow::red
                            : Bubble::Glow::none;
    b.symbol_font = std::max(10.0, b.size / 7);
    b.price_font = std::max(8.0, b.size / 12);
    b.change_font = std::max(8.0, b.size / 10);
    // Positions five apart share a drift period of 6 to 10 s; delays repeat every 8 positions,
    // from 0 to 2.1 s.
    b.duration_s = 6 + static_cast<double>(o % 5);
    b.delay_s = static_cast<double>(o % 8) * 0.3;
    return b;
}

std::string grouped(double v, int decimals) {
    if (!std::isfinite(v)) return "—";
    // The magnitude is formatted so the sign can be added once, after grouping.
    std::string s = fixed(std::fabs(v), decimals);
    const auto dot = s.find('.');
    std::string whole = s.substr(0, dot), rest = dot == std::string::npos ? "" : s.substr(dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before each digit whose count of following digits is a multiple of 3:
        // 1234567 gives 1,234,567.
        if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(whole[i]);
    }
    // Re-parsing the rounded text keeps a value like -0.001 at 2 decimals from printing "-0.00".
    const bool negative = v < 0 && std::stod(s) != 0;
    return (negative ? "-" : "") + out + rest;
}

std::string header_price(double price) {
    if (std::fabs(price) >= 1) return "$" + grouped(price, 2);
    return "$" + fixed(price, significant_decimals(price, 4));
}

std::string search_price(double price) {
    if (std::fabs(price) >= 1) return "$" + grouped(price, 2);
    return "$" + fixed(price, significant_decimals(price, 3));
}

std::string bubble_price(double price) {
    if (price >= 1000) return "$" + grouped(price, 0);
    if (price >= 1) return "$" + fixed(price, 2);
    return "$" + fixed(price, 4);
}

std::string signed_percent(double v) {
    if (!std::isfinite(v)) v = 0;
    // Zero counts as non-negative, so 0 and a NaN both read "+0.00%".
    return (v >= 0 ? "+" : "") + fixed(v, 2) + "%";
}

std::string volume_short(double v) {
    if (!std::isfinite(v)) v = 0;
    // Thresholds are checked from the largest down, so 2.5e9 gives "$2.5B"; negative values reach
    // the last line.
    if (v >= 1e9) return "$" + fixed(v / 1e9, 1) + "B";
    if (v >= 1e6) return "$" + fixed(v / 1e6, 1) + "M";
    if (v >= 1e3) return "$" + fixed(v / 1e3, 1) + "K";
    return "$" + fixed(v, 0);
}

std::string money_large(double v) {
    if (!std::isfinite(v)) v = 0;
    if (v >= 1e12) return "$" + fixed(v / 1e12, 2) + "T";
    if (v >= 1e9) return "$" + fixed(v / 1e9, 2) + "B";
    if (v >= 1e6) return "$" + fixed(v / 1e6, 2) + "M";
    return "$" + grouped(v, 2);
}

std::string supply_text(double v, std::string_view base) {
    if (v >= 1e6) return fixed(v / 1e6, 2) + "M " + std::string(base);
    return grouped(v, 0) + " " + std::string(base);
}

// Example: 2.5 gives "2.5000" and 0.25 gives "0.250000".
std::string amount_text(double v) { return fixed(v, std::fabs(v) >= 1 ? 4 : 6); }

}  // namespace zv::analytics::crypto
