// The disclosure feeds: insider trades across the market (paged) and congressional trades.
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace zv::market::detail {

namespace {

void insider_feed(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const Clock c = clock_of(env);
    const auto limit = integer_field(call.body, "limit", 100, 1, 500);
    const auto page = integer_field(call.body, "page", 0, 0, 1000);
    const auto all = insider_trades(env.world, c.now, 30);
    json::array trades;
    for (std::size_t i = static_cast<std::size_t>(page * limit);
         i < all.size() && trades.size() < static_cast<std::size_t>(limit); ++i) {
        const auto& t = all[i];
        const auto* ins = env.world.find(t.symbol);
        trades.push_back(json::object{{"symbol", t.symbol},
                                      {"companyName", ins ? ins->name : ""},
                                      {"transactionType", t.buy ? "buy" : "sell"},
                                      {"totalValue", std::round(t.shares * t.price)},
                                      {"transactionDate", iso_date(t.transaction_date)},
                                      {"filingDate", iso_date(t.filing_date)},
                                      {"shares", t.shares},
                                      {"insiderName", t.insider_name},
                                      {"relationship", t.relationship},
                                      {"pricePerShare", t.price}});
    }
    reply(FunctionResponse::json(200, json::object{{"trades", std::move(trades)},
                                                   {"total", all.size()},
                                                   {"page", page},
                                                   {"limit", limit},
                                                   {"cached", false},
                                                   {"fetchedAt", c.stamp},
                                                   {"source", demo_source}}));
}

void congress_feed(const Environment& env, const FunctionCall&, const Reply& reply) {
    const Clock c = clock_of(env);
    json::array trades;
    for (const auto& t : congress_trades(env.world, c.now, 60))
        trades.push_back(json::object{{"symbol", t.symbol},
                                      {"amount", t.amount},
                                      {"office", t.senate ? "Senate" : "House"},
                                      {"chamber", t.senate ? "senate" : "house"},
                                      {"representativeName", t.representative},
                                      {"transactionType", t.transaction_type},
                                      {"transactionDate", iso_date(t.transaction_date)},
                                      {"reportedDate", iso_date(t.reported_date)},
                                      {"assetDescription", t.asset_description}});
    reply(FunctionResponse::json(
        200, json::object{{"trades", std::move(trades)}, {"fetchedAt", c.stamp}, {"source", demo_source}}));
}

}  // namespace

void register_disclosure_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("fetch-global-insider-trades",
                 [env](const FunctionCall& call, Reply reply) { insider_feed(*env, call, reply); });
    registry.add("get-congress-trades",
                 [env](const FunctionCall& call, Reply reply) { congress_feed(*env, call, reply); });
}

}  // namespace zv::market::detail
