// The crypto pages' functions: bitcoin headlines.
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace zv::market::detail {

namespace {

// --- fetch-btc-news --------------------------------------------------------------------

// The newest headlines about bitcoin, as the crypto news function answers them ("news"):
// the wire's names (description, publishedAt) and the news card's (summary, published_at).
// Demo headlines link nowhere (an empty url).
void btc_news(const Environment& env, const Reply& reply) {
    json::array news;
    if (const Instrument* btc = env.world.find("BTCUSDT")) {
        for (const auto& h : headlines(env.world, *btc, env.now(), 10))
            news.push_back(json::object{{"id", fmt::format("demo-BTC-{}", h.published)},
                                        {"title", h.title},
                                        {"description", h.summary},
                                        {"summary", h.summary},
                                        {"url", ""},
                                        {"publishedAt", iso_time(h.published)},
                                        {"published_at", iso_time(h.published)},
                                        {"sentiment", round_to(h.sentiment, 2)},
                                        {"source", {{"title", "Zorvane Demo Wire"}}}});
    }
    reply(
        FunctionResponse::json(200, json::object{{"news", std::move(news)}, {"source", demo_source}, {"demo", true}}));
}

}  // namespace

void register_crypto_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("fetch-btc-news", [env](const FunctionCall&, Reply reply) { btc_news(*env, reply); });
}

}  // namespace zv::market::detail
