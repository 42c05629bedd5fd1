/*
 * Turns parsed JSON from the exchange's REST and stream feeds, the coin aggregator and the backend
 * into the crypto page's records. Each reader checks the shape it expects first. It then drops
 * single entries that do not read, and it fills absent numeric fields with 0 through num(). Bad
 * input therefore gives an empty list or nullopt instead of partial garbage. Most readers accept
 * figures as JSON numbers or numeric text through NumberText::accept, while read_coin_facts reads
 * with the helpers' default. The heat map and the search list take symbols, names and coin order
 * from the analytics crypto tables.
 */
#include "app/crypto/records.hpp"

#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <cmath>
#include <map>

namespace zv::app::crypto {

namespace json = boost::json;
namespace ac = analytics::crypto;

namespace {

// Missing or unreadable keys read as 0, so callers that must tell "absent" from "zero" call
// json_number directly instead.
double num(const json::value& v, std::string_view key) {
    return base::json_number(v, key, base::NumberText::accept).value_or(0);
}

std::optional<double> as_number(const json::value& v) { return base::json_as_number(v, base::NumberText::accept); }

// Each level is an array [price, quantity, ...]. Entries shorter than two or with an unreadable
// number are skipped one by one, so [["100.5","2"],["x","1"],["99"]] gives the single level
// {100.5, 2}. A null or non-array side gives an empty list.
std::vector<ac::Level> levels(const json::value* side) {
    std::vector<ac::Level> out;
    if (!side || !side->is_array()) return out;
    for (const auto& l : side->as_array()) {
        if (!l.is_array() || l.as_array().size() < 2) continue;
        const auto p = as_number(l.as_array()[0]), q = as_number(l.as_array()[1]);
        if (p && q) out.push_back({*p, *q});
    }
    return out;
}

// Floors, not truncates, to the UTC day, so 2 × 86'400'000 + 5 ms lands on day 2 after the epoch,
// and a negative time rounds down to the earlier day.
std::chrono::sys_days day_of_ms(std::int64_t ms) {
    return std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
}

}  // namespace

// Every field defaults to 0 when absent. The ticker is refused only when the price is missing or
// not above 0. last_updated is the caller's clock, not a time from the feed.
std::optional<Ticker> read_rest_ticker(const json::value& v, std::int64_t now_ms) {
    if (!v.is_object()) return std::nullopt;
    Ticker t{.price = num(v, "lastPrice"),
             .price_change = num(v, "priceChange"),
             .price_change_percent = num(v, "priceChangePercent"),
             .high_24h = num(v, "highPrice"),
             .low_24h = num(v, "lowPrice"),
             .volume_24h = num(v, "volume"),
             .quote_volume_24h = num(v, "quoteVolume"),
             .last_updated = now_ms};
    if (t.price <= 0) return std::nullopt;
    return t;
}

// Same record under the stream's one-letter keys; case matters: "p" is the absolute change and "P"
// the percent.
std::optional<Ticker> read_stream_ticker(const json::value& v, std::int64_t now_ms) {
    if (!v.is_object()) return std::nullopt;
    Ticker t{.price = num(v, "c"),
             .price_change = num(v, "p"),
             .price_change_percent = num(v, "P"),
             .high_24h = num(v, "h"),
             .low_24h = num(v, "l"),
             .volume_24h = num(v, "v"),
             .quote_volume_24h = num(v, "q"),
             .last_updated = now_ms};
    if (t.price <= 0) return std::nullopt;
    return t;
}

// Both sides must be present arrays, or there is no book. Empty arrays still make a book, and
// unreadable levels are dropped singly. 15 is passed to order_book as the level count.
std::optional<ac::OrderBook> read_book(const json::value& v, std::string_view bids_key, std::string_view asks_key,
                                       std::int64_t now_ms) {
    const json::value* b = base::json_member(v, bids_key);
    const json::value* a = base::json_member(v, asks_key);
    if (!b || !a || !b->is_array() || !a->is_array()) return std::nullopt;
    const auto bids = levels(b), asks = levels(a);
    return ac::order_book(bids, asks, 15, now_ms);
}

// The side must be exactly "SELL" or "BUY"; any other or missing side drops the record. usd_value
// is price × quantity, e.g. p "2000", q "0.5" gives 1000; a missing T leaves time 0.
std::optional<ac::LiquidationRecord> read_force_order(const json::value& data) {
    const json::value* o = base::json_member(data, "o");
    if (!o || !o->is_object()) return std::nullopt;
    ac::LiquidationRecord r;
    r.side = base::json_text(*o, "S").value_or("");
    r.price = num(*o, "p");
    r.quantity = num(*o, "q");
    r.time = base::json_integer(*o, "T", base::NumberText::accept).value_or(0);
    r.usd_value = r.price * r.quantity;
    if (r.side != "SELL" && r.side != "BUY") return std::nullopt;
    return r;
}

// Both lists are indexed by symbol first; a repeated symbol keeps its last entry. The rows then
// follow heat_coins() order, so symbols not in that table are ignored and table coins missing from
// either list keep 0. std::less<> lets find() take the coin's pair without building a string.
std::vector<MarketRow> read_market(const json::value& prices, const json::value& daily) {
    std::map<std::string, double, std::less<>> price;
    std::map<std::string, std::pair<double, double>, std::less<>> day;
    if (prices.is_array())
        for (const auto& p : prices.as_array())
            if (auto s = base::json_text(p, "symbol")) price[*s] = num(p, "price");
    if (daily.is_array())
        for (const auto& d : daily.as_array())
            if (auto s = base::json_text(d, "symbol")) day[*s] = {num(d, "priceChangePercent"), num(d, "quoteVolume")};
    std::vector<MarketRow> out;
    for (const auto& c : ac::heat_coins()) {
        MarketRow r{.symbol = std::string(c.pair), .display_symbol = std::string(c.display), .name = std::string(c.name)};
        if (auto it = price.find(c.pair); it != price.end()) r.price = it->second;
        // The comma operator sets both change and volume from the same 24-hour entry.
        if (auto it = day.find(c.pair); it != day.end()) r.change = it->second.first, r.volume = it->second.second;
        out.push_back(std::move(r));
    }
    return out;
}

// Without market_data every optional stays empty. The usd lambda reads market_data.<key>.usd and
// yields nothing when either level is missing.
CoinFacts read_coin_facts(const json::value& v, std::string_view base) {
    CoinFacts f;
    const json::value* md = base::json_member(v, "market_data");
    auto usd = [&](std::string_view key) -> std::optional<double> {
        const json::value* o = md ? base::json_member(*md, key) : nullptr;
        return o ? base::json_number(*o, "usd") : std::nullopt;
    };
    if (md) {
        f.market_cap = usd("market_cap");
        f.circulating_supply = base::json_number(*md, "circulating_supply");
        f.max_supply = base::json_number(*md, "max_supply");
        f.ath = usd("ath");
        f.ath_change_percentage = usd("ath_change_percentage");
        f.atl = usd("atl");
    }
    // The fallback applies only when no max supply was read, and the base symbol is compared
    // case-insensitively, so "btc" also gets 21e6.
    if (!f.max_supply && base::upper_ascii(base) == "BTC") f.max_supply = 21e6;
    // A missing rank reads as 0.
    f.market_cap_rank = static_cast<int>(base::json_integer(v, "market_cap_rank").value_or(0));
    return f;
}

// Rows need at least six entries. Open time and the four prices must read, but volume may fail and
// becomes 0. Times collapse to UTC days, and two rows on the same day are both kept.
std::vector<analytics::Candle> read_klines(const json::value& v) {
    std::vector<analytics::Candle> out;
    if (!v.is_array()) return out;
    for (const auto& k : v.as_array()) {
        if (!k.is_array() || k.as_array().size() < 6) continue;
        const auto& a = k.as_array();
        const auto t = as_number(a[0]);
        const auto o = as_number(a[1]), h = as_number(a[2]), l = as_number(a[3]), c = as_number(a[4]),
                   vol = as_number(a[5]);
        if (!t || !o || !h || !l || !c) continue;
        out.push_back({.date = day_of_ms(static_cast<std::int64_t>(*t)),
                       .open_price = *o,
                       .high_price = *h,
                       .low_price = *l,
                       .close_price = *c,
                       .volume = vol.value_or(0)});
    }
    return out;
}

// A ten-character date such as "2024-01-31" gets "T00:00:00Z" appended so it parses as UTC
// midnight; longer text is parsed as it is. Rows without a readable date or price are skipped.
std::vector<analytics::Candle> read_price_history(const json::value& rows) {
    std::vector<analytics::Candle> out;
    if (!rows.is_array()) return out;
    for (const auto& r : rows.as_array()) {
        const auto date = base::json_text(r, "date");
        const auto price = base::json_number(r, "price", base::NumberText::accept);
        if (!date || !price) continue;
        const auto when = base::parse_iso8601(date->size() == 10 ? *date + "T00:00:00Z" : *date);
        if (!when) continue;
        // open_price, high and low fall back to the row's price, so a row with only date and price
        // becomes a flat candle with all four prices equal.
        auto field = [&](std::string_view key) {
            return base::json_number(r, key, base::NumberText::accept).value_or(*price);
        };
        out.push_back({.date = std::chrono::floor<std::chrono::days>(*when),
                       .open_price = field("open_price"),
                       .high_price = field("high"),
                       .low_price = field("low"),
                       .close_price = *price,
                       .volume = base::json_number(r, "volume", base::NumberText::accept).value_or(0)});
    }
    return out;
}

namespace {

// An hourly entry's moment: `timestamp` (ms), or `time` as ms, an ISO time, or an hour label
// "HH:00" (the latest such hour not after `now_ms`). Nothing when none of them reads.
std::optional<std::int64_t> entry_time(const json::value& h, std::int64_t now_ms) {
    // Only positive integers count, so a 0 or negative timestamp falls through to the next source.
    if (auto t = base::json_integer(h, "timestamp", base::NumberText::accept); t && *t > 0) return *t;
    if (auto t = base::json_integer(h, "time", base::NumberText::accept); t && *t > 0) return *t;
    const auto text = base::json_text(h, "time");
    if (!text) return std::nullopt;
    // A parsed ISO time is returned as its count since the epoch.
    if (auto when = base::parse_iso8601(*text)) return when->time_since_epoch().count();
    const std::string& l = *text;
    if (l.size() == 5 && l[2] == ':' && std::isdigit(static_cast<unsigned char>(l[0])) &&
        std::isdigit(static_cast<unsigned char>(l[1])) && std::isdigit(static_cast<unsigned char>(l[3])) &&
        std::isdigit(static_cast<unsigned char>(l[4]))) {
        const int hour = (l[0] - '0') * 10 + (l[1] - '0'), minute = (l[3] - '0') * 10 + (l[4] - '0');
        if (hour > 23 || minute > 59) return std::nullopt;
        constexpr std::int64_t day = 86'400'000;
        // Labels are read against the current UTC day. With now at 10:30 UTC, "09:00" gives today
        // 09:00, while "14:00" would be later than now and is moved back to yesterday 14:00.
        const std::int64_t midnight = now_ms / day * day;
        std::int64_t t = midnight + (hour * 60 + minute) * 60'000LL;
        if (t > now_ms) t -= day;
        return t;
    }
    return std::nullopt;
}

}  // namespace

// longLiq and shortLiq are millions of USD. Long liquidations become SELL records and short ones
// BUY, with quantity 0, so 1.5 becomes usd_value 1'500'000. An hour's own price is used when above
// 0, otherwise the answer's top-level price.
std::vector<ac::LiquidationRecord> read_backend_liquidations(const json::value& v, std::int64_t now_ms) {
    std::vector<ac::LiquidationRecord> out;
    const json::value* hourly = base::json_member(v, "hourlyLiquidations");
    if (!hourly || !hourly->is_array()) return out;
    const double answer_price = num(v, "price");
    for (const auto& h : hourly->as_array()) {
        const double long_m = num(h, "longLiq"), short_m = num(h, "shortLiq");
        // Hours with neither side above 0 are dropped before their time is read.
        if (long_m <= 0 && short_m <= 0) continue;
        const double p = num(h, "price");
        const double price = p > 0 ? p : answer_price;
        const auto time = entry_time(h, now_ms);
        if (!time) continue;  // an hour that cannot be placed is left out
        if (long_m > 0) out.push_back({.side = "SELL", .price = price, .quantity = 0, .time = *time, .usd_value = long_m * 1e6});
        if (short_m > 0) out.push_back({.side = "BUY", .price = price, .quantity = 0, .time = *time, .usd_value = short_m * 1e6});
    }
    return out;
}

// Entries without a non-empty symbol are skipped. The symbol is upper-cased before pair_name()
// splits it, and the missing names fall back in a chain. base_asset comes from pair_name, name
// from base_asset, and display_symbol from pair_name's display form.
std::vector<SearchPair> read_search_pairs(const json::value& data) {
    std::vector<SearchPair> out;
    if (!data.is_array()) return out;
    for (const auto& p : data.as_array()) {
        auto symbol = base::json_text(p, "symbol");
        if (!symbol || symbol->empty()) continue;
        SearchPair s;
        s.symbol = base::upper_ascii(*symbol);
        const auto names = ac::pair_name(s.symbol);
        s.base_asset = base::json_text(p, "baseAsset").value_or(names.base);
        s.name = base::json_text(p, "name").value_or(s.base_asset);
        s.display_symbol = base::json_text(p, "displaySymbol").value_or(names.display);
        s.exchange = base::json_text(p, "exchange").value_or("");
        s.network = base::json_text(p, "network").value_or("");
        s.rank = static_cast<int>(base::json_integer(p, "rank").value_or(0));
        s.price = num(p, "price");
        s.price_change_24h = num(p, "priceChange24h");
        s.price_change_percent_24h = num(p, "priceChangePercent24h");
        s.volume_24h = num(p, "volume24h");
        s.quote_volume_24h = num(p, "quoteVolume24h");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace zv::app::crypto
