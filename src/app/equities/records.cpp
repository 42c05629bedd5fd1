/*
 * Turns backend rows and function answers into the quote, company, news and candle records, and
 * rolls a quote forward after a live price update. The readers never fail: missing text becomes
 * empty or stays absent, most missing figures read 0, and a record only goes when its key figure
 * or date cannot be read. The two update functions build a new live quote from the update and the
 * previous quote, if any, keeping the previous volume and market value where the update has none.
 */
#include "app/equities/records.hpp"

#include "base/json_fields.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace zv::app::equities {

namespace json = boost::json;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A figure as a number or numeric text; NaN when absent or unreadable.
double figure(const json::object& o, std::string_view key) {
    return base::json_number(o, key, base::NumberText::accept).value_or(nan);
}

}  // namespace

bool is_crypto_symbol(std::string_view symbol) {
    // Exact matches after upper-casing: "btc" and "EthUsd" match, "BTC-USD" and "BTCEUR" do not.
    static constexpr std::array<std::string_view, 6> crypto{"BTC", "ETH", "BTCUSD", "ETHUSD", "BTCUSDT", "ETHUSDT"};
    const auto up = base::upper_ascii(symbol);
    for (auto c : crypto)
        if (up == c) return true;
    return false;
}

std::optional<Quote> read_quote(const json::value& record) {
    if (!record.is_object()) return std::nullopt;
    const auto& o = record.as_object();
    const double price = figure(o, "price");
    // A price that is missing, unreadable (NaN) or infinite drops the whole record; the other
    // figures fall back instead.
    if (!std::isfinite(price)) return std::nullopt;
    Quote q;
    q.symbol = base::upper_ascii(base::json_text(o, "symbol").value_or(""));
    q.price = price;
    q.change = base::json_number(o, "change", base::NumberText::accept).value_or(0);
    q.change_percent = base::json_number(o, "change_percent", base::NumberText::accept).value_or(0);
    q.volume = base::json_number(o, "volume", base::NumberText::accept).value_or(0);
    // Only the market value stays absent when missing, so a quote can tell no value from a value
    // of zero.
    q.market_cap = base::json_number(o, "market_cap", base::NumberText::accept);
    q.updated_at = base::json_text(o, "updated_at").value_or("");
    return q;
}

std::optional<CompanyRecord> read_company(const json::value& record) {
    if (!record.is_object()) return std::nullopt;
    const auto& o = record.as_object();
    CompanyRecord c;
    c.symbol = base::upper_ascii(base::json_text(o, "symbol").value_or(""));
    c.name = base::json_text(o, "name");
    c.description = base::json_text(o, "description");
    c.sector = base::json_text(o, "sector");
    c.industry = base::json_text(o, "industry");
    c.exchange = base::json_text(o, "exchange");
    c.updated_at = base::json_text(o, "updated_at");
    c.market_cap = base::json_number(o, "market_cap", base::NumberText::accept);
    c.pe_ratio = base::json_number(o, "pe_ratio", base::NumberText::accept);
    c.dividend_yield = base::json_number(o, "dividend_yield", base::NumberText::accept);
    c.beta = base::json_number(o, "beta", base::NumberText::accept);
    c.fifty_two_week_high = base::json_number(o, "fifty_two_week_high", base::NumberText::accept);
    c.fifty_two_week_low = base::json_number(o, "fifty_two_week_low", base::NumberText::accept);
    return c;
}

// Non-finite change figures become 0; a volume of 0 or less keeps the previous volume, or 0 when
// there is no previous quote.
Quote quote_after_channel_update(const std::optional<Quote>& previous, const PriceUpdate& u) {
    return {.symbol = u.symbol,
            .price = u.price,
            .change = std::isfinite(u.change) ? u.change : 0,
            .change_percent = std::isfinite(u.change_percent) ? u.change_percent : 0,
            .volume = u.volume > 0 ? u.volume : (previous ? previous->volume : 0),
            .market_cap = previous ? previous->market_cap : std::nullopt,
            .updated_at = u.timestamp,
            .is_live = true};
}

Quote quote_after_vendor_update(const std::optional<Quote>& previous, const PriceUpdate& u) {
    double change = previous ? previous->change : 0;
    double change_percent = previous ? previous->change_percent : 0;
    if (previous) {
        // The previous close is recovered from the previous quote: price 105 with change 5 gives
        // close 100, and a new price of 110 then gives change 10 and change percent 10.
        const double previous_close = previous->price - previous->change;
        // A close of 0 or NaN cannot be divided by, so the previous change and percent are kept
        // unchanged.
        if (std::isfinite(previous_close) && previous_close != 0) {
            change = u.price - previous_close;
            change_percent = change / previous_close * 100;
        }
    }
    return {.symbol = u.symbol,
            .price = u.price,
            .change = change,
            .change_percent = change_percent,
            .volume = u.volume > 0 ? u.volume : (previous ? previous->volume : 0),
            .market_cap = previous ? previous->market_cap : std::nullopt,
            .updated_at = u.timestamp,
            .is_live = true};
}

namespace {

// The fields both news shapes read the same way.
NewsItem news_item(const json::value& o) {
    return {.id = base::json_text(o, "id").value_or(""),
            .title = base::json_text(o, "title").value_or(""),
            .url = base::json_text(o, "url").value_or(""),
            .published_at = base::json_text(o, "published_at").value_or(""),
            .summary = base::json_text(o, "summary").value_or(""),
            .sentiment = base::json_number(o, "sentiment")};
}

}  // namespace

// A non-array gives an empty list; non-objects are skipped without counting toward the limit, and
// a limit of 0 gives nothing.
std::vector<NewsItem> read_news(const json::value& items, std::string_view source, std::size_t limit) {
    std::vector<NewsItem> out;
    if (!items.is_array()) return out;
    for (const json::value& v : items.as_array()) {
        if (out.size() == limit) break;
        if (!v.is_object()) continue;
        NewsItem n = news_item(v);
        n.source = std::string(source);
        out.push_back(std::move(n));
    }
    return out;
}

std::vector<NewsItem> read_crypto_news(const json::value& answer, std::string_view now_iso) {
    constexpr std::size_t shown = 4;
    std::vector<NewsItem> out;
    const json::value* list = base::json_member(answer, "news");
    if (!list || !list->is_array()) return out;
    const json::array& news = list->as_array();
    // Only the first four positions are looked at, so a non-object among them leaves fewer than
    // four items instead of taking the fifth.
    for (std::size_t i = 0; i < std::min(shown, news.size()); ++i) {
        const json::value& o = news[i];
        if (!o.is_object()) continue;
        NewsItem n = news_item(o);
        // The fallback id uses the position in the answer, so an id-less third element becomes
        // "btc-2" even when earlier elements were skipped.
        if (n.id.empty()) n.id = "btc-" + std::to_string(i);
        if (n.summary.empty()) n.summary = base::json_text(o, "description").value_or("");
        if (n.published_at.empty()) n.published_at = base::json_text(o, "publishedAt").value_or("");
        // Items with neither spelling of the time are stamped with the caller's current time.
        if (n.published_at.empty()) n.published_at = std::string(now_iso);
        // The nested object's title when `source` is an object, else the field as text; when both
        // are empty a fixed label is used.
        if (const json::value* source = base::json_member(o, "source"); source && source->is_object())
            n.source = base::json_text(*source, "title").value_or("");
        else
            n.source = base::json_text(o, "source").value_or("");
        if (n.source.empty()) n.source = "Crypto News";
        out.push_back(std::move(n));
    }
    return out;
}

analytics::CandleSeries read_candles(const json::value& rows) {
    std::vector<analytics::Candle> candles;
    if (rows.is_array()) {
        candles.reserve(rows.as_array().size());
        for (const auto& row : rows.as_array()) {
            if (!row.is_object()) continue;
            const auto& o = row.as_object();
            const auto* date = o.if_contains("date");
            // Rows without a parseable date string are dropped before any figure is read.
            const auto day = date && date->is_string() ? base::parse_iso8601(date->as_string()) : std::nullopt;
            if (!day) continue;
            // The time is floored to a whole day, so two rows stamped at different hours of one
            // day get the same date.
            candles.push_back({.date = std::chrono::floor<std::chrono::days>(*day),
                               .open_price = figure(o, "open_price"),
                               .high_price = figure(o, "high_price"),
                               .low_price = figure(o, "low_price"),
                               .close_price = figure(o, "close_price"),
                               .volume = base::json_number(o, "volume", base::NumberText::accept).value_or(0)});
        }
    }
    return analytics::CandleSeries::from(candles);  // sorts, and leaves out non-finite candles
}

}  // namespace zv::app::equities
