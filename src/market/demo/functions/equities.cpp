// The stock workspace's functions: the financial data of one symbol (quote, company, daily
// candles, headlines), its news, and the quote stream's configuration.
#include "base/json_fields.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zv::market::detail {

namespace {

// A symbol as users type it: letters, digits and . - ^ =, at most 15 characters.
json::value optional_number(const std::optional<double>& v, int decimals) {
    return v ? json::value(round_to(*v, decimals)) : json::value(nullptr);
}

json::object quote_record(const Instrument& ins, const Quote& q) {
    return {{"symbol", ins.symbol},
            {"price", round_price(q.price)},
            {"change", round_price(q.change)},
            {"change_percent", round_to(q.change_percent, 4)},
            {"volume", q.volume},
            {"market_cap", q.market_cap > 0 ? json::value(std::round(q.market_cap)) : json::value(nullptr)},
            {"updated_at", iso_time(q.time)}};
}

bool market_open(const Instrument& ins, TimeMs now) {
    if (ins.calendar == TradingCalendar::every_day) return true;
    if (ins.calendar == TradingCalendar::weekdays) {
        const date::weekday wd{utc_day(now)};
        return wd != date::Saturday && wd != date::Sunday;
    }
    return session_at(Seconds{std::chrono::seconds{now / 1000}}) == Session::regular;
}

// --- api-financial-data ----------------------------------------------------------------

constexpr int default_history_days = 730;

// The call's `symbol`, upper-cased; a missing or implausible one is answered 400 here.
std::optional<std::string> requested_symbol(const FunctionCall& call, const Reply& reply) {
    const auto sym = base::json_text(call.body, "symbol");
    if (!sym || sym->empty()) {
        reply(FunctionResponse::json(400, json::object{{"error", "symbol is required"}, {"source", demo_source}}));
        return std::nullopt;
    }
    auto symbol = base::read_symbol(*sym);
    if (!symbol)
        reply(FunctionResponse::json(400, json::object{{"error", "Invalid symbol"}, {"source", demo_source}}));
    return symbol;
}

void financial_data(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const auto requested = requested_symbol(call, reply);
    if (!requested) return;
    const std::string& symbol = *requested;
    const TimeMs now = env.now();
    const auto days = integer_field(call.body, "days", default_history_days, 1, 5 * 366);
    const Instrument* ins = resolve_symbol(env.world, symbol);
    json::object out{{"symbol", symbol}, {"cached", false}, {"source", demo_source}, {"isDemo", true}};
    if (!ins || ins->asset_class == AssetClass::forex) {
        // Unknown here: neither quote nor company, as a vendor answers an unknown ticker.
        out["stockPrice"] = nullptr;
        out["companyData"] = nullptr;
        out["historicalData"] = json::array{};
        out["news"] = json::array{};
        out["isLive"] = false;
        return reply(FunctionResponse::json(200, out));
    }
    const Quote q = env.world.quote(*ins, now);
    json::object price = quote_record(*ins, q);
    price["symbol"] = symbol;
    out["stockPrice"] = price;
    out["isLive"] = market_open(*ins, now);

    const Company c = env.world.company(*ins, now);
    out["companyData"] =
        json::object{{"symbol", symbol},
                     {"name", ins->name},
                     {"description", c.description},
                     {"sector", ins->sector},
                     {"industry", ins->industry},
                     {"market_cap", c.market_cap > 0 ? json::value(std::round(c.market_cap)) : json::value(nullptr)},
                     {"pe_ratio", optional_number(c.pe_ratio, 2)},
                     {"dividend_yield", optional_number(c.dividend_yield, 2)},
                     {"beta", round_to(c.beta, 2)},
                     {"fifty_two_week_high", round_price(c.fifty_two_week_high)},
                     {"fifty_two_week_low", round_price(c.fifty_two_week_low)},
                     {"exchange", ins->exchange},
                     {"updated_at", iso_time(now)}};

    // Candles newest first, as the stored rows are read.
    const auto candles = env.daily_candles(*ins, utc_day(now) - date::days{days}, now);
    json::array history;
    history.reserve(candles.size());
    for (auto it = candles.rbegin(); it != candles.rend(); ++it)
        history.push_back(json::object{{"symbol", symbol},
                                       {"date", iso_date(it->day)},
                                       {"open_price", round_price(it->open)},
                                       {"high_price", round_price(it->high)},
                                       {"low_price", round_price(it->low)},
                                       {"close_price", round_price(it->close)},
                                       {"volume", it->volume}});
    out["historicalData"] = std::move(history);

    json::array news;
    for (const auto& h : headlines(env.world, *ins, now, 10))
        news.push_back(json::object{{"title", h.title},
                                    {"summary", h.summary},
                                    {"symbol", symbol},
                                    {"source", "Zorvane Demo Wire"},
                                    {"url", ""},
                                    {"published_at", iso_time(h.published)},
                                    {"sentiment", round_to(h.sentiment, 2)}});
    out["news"] = std::move(news);
    reply(FunctionResponse::json(200, out));
}

// --- fetch-stock-news ------------------------------------------------------------------

// The newest headlines about one symbol, as the news function answers them ("items").
void stock_news(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const auto requested = requested_symbol(call, reply);
    if (!requested) return;
    const std::string& symbol = *requested;
    const TimeMs now = env.now();
    json::array items;
    const Instrument* ins = resolve_symbol(env.world, symbol);
    if (ins && ins->asset_class != AssetClass::forex) {
        for (const auto& h : headlines(env.world, *ins, now, 4))
            items.push_back(json::object{{"id", fmt::format("demo-{}-{}", symbol, h.published)},
                                         {"title", h.title},
                                         {"summary", h.summary},
                                         {"url", ""},  // simulated: there is no article to open
                                         {"published_at", iso_time(h.published)},
                                         {"sentiment", round_to(h.sentiment, 2)}});
    }
    reply(FunctionResponse::json(
        200, json::object{{"symbol", symbol}, {"items", std::move(items)}, {"source", demo_source}}));
}

// --- get-fmp-config --------------------------------------------------------------------

void fmp_config(const Environment& env, const FunctionCall& call, const Reply& reply) {
    if (!call.caller.signed_in())
        return reply(FunctionResponse::json(401, json::object{{"error", "Not authenticated"}}));
    if (env.quote_stream.url.empty()) {
        const std::string stream = env.demo_stream();
        if (stream.empty())
            return reply(FunctionResponse::json(
                503, json::object{{"error", "The demo quote stream is not running"}, {"source", demo_source}}));
        return reply(FunctionResponse::json(
            200, json::object{{"apiKey", env.demo_key}, {"wsEndpoint", stream}, {"source", demo_source}}));
    }
    // A real stream from the user's settings: its address, and the key only if the user gave one.
    json::object out{{"wsEndpoint", env.quote_stream.url}, {"source", "vendor"}};
    out["apiKey"] = env.quote_stream.key.empty() ? json::value(nullptr) : json::value(env.quote_stream.key);
    reply(FunctionResponse::json(200, out));
}

}  // namespace

void register_equities_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("api-financial-data",
                 [env](const FunctionCall& call, Reply reply) { financial_data(*env, call, reply); });
    registry.add("fetch-stock-news", [env](const FunctionCall& call, Reply reply) { stock_news(*env, call, reply); });
    registry.add("get-fmp-config", [env](const FunctionCall& call, Reply reply) { fmp_config(*env, call, reply); });
}

}  // namespace zv::market::detail
