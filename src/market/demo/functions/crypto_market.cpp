// The crypto page's market functions: the pair search list (`api-crypto-pairs`), where the
// demo exchange answers (`get-exchange-config`), and the "crypto-prices" channel's
// "price-update" rounds. Prices are the demo exchange's own at the same instant.
#include "market/demo/functions/common.hpp"

#include "backend/realtime.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>

namespace zv::market::detail {

namespace {

std::vector<const Instrument*> pairs_by_cap(const World& w, TimeMs now) {
    std::vector<std::pair<double, const Instrument*>> caps;
    for (const auto& i : w.instruments())
        if (i.asset_class == AssetClass::crypto) caps.emplace_back(w.price_at(i, now) * i.shares_outstanding, &i);
    std::stable_sort(caps.begin(), caps.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Instrument*> out;
    for (const auto& [cap, i] : caps) out.push_back(i);
    return out;
}

std::string base_of(std::string_view pair) {
    for (std::string_view q : {"USDT", "BTC", "ETH", "BNB", "BUSD", "USDC"})
        if (pair.size() > q.size() && pair.ends_with(q)) return std::string(pair.substr(0, pair.size() - q.size()));
    return std::string(pair);
}

std::string quote_of(std::string_view pair) {
    const std::string base = base_of(pair);
    return base.size() < pair.size() ? std::string(pair.substr(base.size())) : std::string();
}

json::object price_record(const World& w, const Instrument& ins, TimeMs now) {
    const Rolling24h r = w.rolling_24h(ins, now);
    const int decimals = r.last >= 1 ? decimals_of(ins.tick_size) : 6;
    return {{"symbol", ins.symbol},
            {"price", round_to(r.last, decimals)},
            {"priceChange24h", round_to(r.change, decimals)},
            {"priceChangePercent24h", round_to(r.change_percent, 3)},
            {"volume24h", round_to(r.volume, 2)},
            {"timestamp", now}};
}

// --- api-crypto-pairs ------------------------------------------------------------------

void crypto_pairs(const Environment& env, const FunctionCall& call, const Reply& reply) {
    if (!call.caller.signed_in())
        return reply(FunctionResponse::json(401, json::object{{"error", "Not authenticated"}}));
    const TimeMs now = env.now();
    json::array out;
    int rank = 0;
    for (const Instrument* ins : pairs_by_cap(env.world, now)) {
        const Rolling24h r = env.world.rolling_24h(*ins, now);
        const std::string base = base_of(ins->symbol), quote = quote_of(ins->symbol);
        json::object p = price_record(env.world, *ins, now);
        p.erase("timestamp");
        p["baseAsset"] = base;
        p["name"] = ins->name;
        p["displaySymbol"] = quote.empty() ? base : base + "/" + quote;
        p["exchange"] = "Binance";
        p["rank"] = ++rank;
        p["quoteVolume24h"] = round_to(r.quote_volume, 2);
        p["source"] = demo_source;
        out.push_back(std::move(p));
    }
    reply(FunctionResponse::json(200, json::object{{"data", std::move(out)}, {"source", demo_source}}));
}

// --- get-exchange-config ---------------------------------------------------------------

// The demo exchange's addresses on this machine (no key: its data is public, and simulated).
void exchange_config(const Environment& env, const Reply& reply) {
    const DemoAddresses a = env.demo_addresses();
    if (a.exchange_rest.empty())
        return reply(FunctionResponse::json(
            503, json::object{{"error", "The demo exchange is not running"}, {"source", demo_source}}));
    reply(FunctionResponse::json(200, json::object{{"exchangeRest", a.exchange_rest},
                                                   {"exchangeStream", a.exchange_stream},
                                                   {"aggregator", a.aggregator},
                                                   {"source", demo_source}}));
}

}  // namespace

void register_crypto_market_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("api-crypto-pairs", [env](const FunctionCall& call, Reply reply) { crypto_pairs(*env, call, reply); });
    registry.add("get-exchange-config", [env](const FunctionCall&, Reply reply) { exchange_config(*env, reply); });
}

std::size_t broadcast_crypto_prices(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    const auto realtime = backend::find_realtime(ctx);
    if (!realtime) return 0;
    json::array prices;
    for (const auto& ins : env.world.instruments())
        if (ins.asset_class == AssetClass::crypto) prices.push_back(price_record(env.world, ins, now));
    return realtime->broadcast("crypto-prices", "price-update",
                               json::object{{"prices", std::move(prices)}, {"timestamp", now}, {"source", demo_source}});
}

}  // namespace zv::market::detail
