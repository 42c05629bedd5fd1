// The watchlist page's market functions: the news pulse of a whole list (or the articles of
// one symbol) from the demo world's headlines, and the heat of each list category from the
// day's moves of the caller's symbols against SPY. Both answer in one call for a whole list.
#include "base/json_fields.hpp"
#include "base/symbol.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace zv::market::detail {

namespace {

// Longest symbols list a pulse request may carry; a longer list is refused with 400 before any
// symbol is read.
constexpr std::size_t max_pulse_symbols = 1000;
// Headlines fetched per symbol for a pulse; the single-symbol article list asks for up to 20.
constexpr int pulse_headlines = 12;
constexpr int article_headlines = 20;
constexpr TimeMs pulse_window_ms = ms_per_day;
// One hour in milliseconds: a headline at most this old sets hasRecent.
constexpr TimeMs recent_ms = 3'600'000;
constexpr double sentiment_band = 0.15;
constexpr double hot_strength = 2.0;
constexpr std::string_view demo_wire = "Zorvane Demo Wire";

// Mean tone to a word: above 0.15 is bullish, below −0.15 bearish, and the band between is
// neutral; for example 0.2 gives bullish and −0.1 gives neutral.
std::string_view sentiment_word(double s) {
    return s > sentiment_band ? "bullish" : (s < -sentiment_band ? "bearish" : "neutral");
}

// Resolves a symbol to an instrument but treats forex pairs as unknown, so both functions skip
// them.
const Instrument* listed(const World& world, std::string_view symbol) {
    const Instrument* ins = resolve_symbol(world, symbol);
    return ins && ins->asset_class != AssetClass::forex ? ins : nullptr;
}

// watchlist-news-pulse: {symbols} -> {pulse: {symbol: {articleCount, sentiment, hasRecent}}};
// {symbol} -> {symbol, articles: [{title, url, source, publishedDate, sentiment}]}.
void news_pulse(const Environment& env, const FunctionCall& call, const Reply& reply) {
    // A service caller may ask without a signed-in user.
    if (!call.caller.signed_in() && !call.caller.is_service())
        return reply(FunctionResponse::json(401, json::object{{"error", "Not authenticated"}}));
    const TimeMs now = env.now();
    // A "symbols" member selects the batch form even when "symbol" is also present.
    if (const auto* list = base::json_member(call.body, "symbols")) {
        if (!list->is_array() || list->get_array().size() > max_pulse_symbols)
            return reply(FunctionResponse::json(
                400, json::object{{"error", "symbols must be a list of at most 1000 symbols"}, {"source", demo_source}}));
        json::object pulse;
        for (const auto& v : list->get_array()) {
            // Non-string entries, unreadable symbols, symbols repeated after normalisation and
            // unlisted symbols are left out of pulse; they do not fail the request.
            if (!v.is_string()) continue;
            const auto symbol = base::read_symbol(v.get_string());
            if (!symbol || pulse.contains(*symbol)) continue;
            const Instrument* ins = listed(env.world, *symbol);
            if (!ins) continue;
            // The last day's headlines: how many, their mean tone, and whether one is an hour old.
            int count = 0;
            double tone = 0;
            bool recent = false;
            for (const auto& h : headlines(env.world, *ins, now, pulse_headlines)) {
                // Counting stops at the first headline older than the one-day window.
                if (now - h.published > pulse_window_ms) break;
                ++count;
                tone += h.sentiment;
                recent = recent || now - h.published <= recent_ms;
            }
            // A symbol with no headline in the window still appears, with zero articles, neutral
            // and no recent one.
            pulse[*symbol] = json::object{{"articleCount", count},
                                          {"sentiment", count ? sentiment_word(tone / count) : "neutral"},
                                          {"hasRecent", recent}};
        }
        return reply(FunctionResponse::json(200, json::object{{"pulse", std::move(pulse)}, {"source", demo_source}}));
    }
    const auto raw = base::json_text(call.body, "symbol");
    const auto symbol = raw ? base::read_symbol(*raw) : std::nullopt;
    if (!symbol)
        return reply(FunctionResponse::json(
            400, json::object{{"error", "symbol or symbols is required"}, {"source", demo_source}}));
    json::array articles;
    // An unknown or forex symbol still answers 200, with an empty articles list.
    if (const Instrument* ins = listed(env.world, *symbol))
        for (const auto& h : headlines(env.world, *ins, now, article_headlines))
            articles.push_back(json::object{{"title", h.title},
                                            {"url", ""},  // simulated: there is no article to open
                                            {"source", demo_wire},
                                            {"publishedDate", iso_time(h.published)},
                                            {"sentiment", sentiment_word(h.sentiment)}});
    reply(FunctionResponse::json(
        200, json::object{{"symbol", *symbol}, {"articles", std::move(articles)}, {"source", demo_source}}));
}

// watchlist-sector-heat: for each category of the caller's lists, its symbols' mean change
// today and that mean against SPY's; hot above 2 points. The lists come from watchlist-data.
void sector_heat(const Environment& env, const backend::FunctionRegistry& registry, const FunctionCall& call,
                 const Reply& reply) {
    // Unlike the news pulse, this refuses a service caller that has no signed-in user.
    if (!call.caller.signed_in())
        return reply(FunctionResponse::json(401, json::object{{"error", "Not authenticated"}}));
    const auto* lists = registry.find("watchlist-data");
    if (!lists)
        return reply(FunctionResponse::json(503, json::object{{"error", "Watchlists are not available"}}));
    // The lists are fetched through the registry as the same caller, so watchlist-data decides
    // whose lists come back.
    FunctionCall ask{.name = "watchlist-data", .caller = call.caller, .method = "POST"};
    ask.body = json::object{{"action", "symbols_by_category"}};
    (*lists)(ask, [&env, reply](FunctionResponse r) {
        // A failed watchlist-data answer is passed on to the caller unchanged.
        if (r.status != 200) return reply(std::move(r));
        boost::system::error_code ec;
        const json::value answer = json::parse(r.body, ec);
        // A body that does not parse, or one without categories, yields an empty sectorHeat with
        // status 200.
        const auto* categories = ec ? nullptr : base::json_member(answer, "categories");
        const TimeMs now = env.now();
        const Instrument* spy = env.world.find("SPY");
        // Without SPY the benchmark change is 0, so strength equals the category's mean change.
        const double spy_change = spy ? env.world.quote(*spy, now).change_percent : 0;
        json::object heat;
        if (categories && categories->is_object())
            for (const auto& [category, symbols] : categories->get_object()) {
                if (!symbols.is_array()) continue;
                double sum = 0;
                int priced = 0;
                for (const auto& s : symbols.get_array())
                    if (const Instrument* ins = s.is_string() ? listed(env.world, s.get_string()) : nullptr) {
                        sum += env.world.quote(*ins, now).change_percent;
                        ++priced;
                    }
                const double avg = priced ? sum / priced : 0;
                // Example: two priced symbols at +3.1% and +1.5% give avg 2.3; with SPY at +0.2%
                // the strength is 2.1, above 2, so isHot is true.
                const double strength = priced ? avg - spy_change : 0;
                heat[category] = json::object{{"tickerCount", symbols.get_array().size()},
                                              {"isHot", priced > 0 && strength > hot_strength},
                                              {"relativeStrength", round_to(strength, 2)},
                                              {"avgChange", round_to(avg, 2)}};
            }
        reply(FunctionResponse::json(200, json::object{{"sectorHeat", std::move(heat)}, {"source", demo_source}}));
    });
}

}  // namespace

void register_watchlist_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    // Each handler captures the environment reference by value and dereferences it on every call.
    registry.add("watchlist-news-pulse", [env](const FunctionCall& call, Reply reply) { news_pulse(*env, call, reply); });
    // The registry holds this handler and outlives it.
    registry.add("watchlist-sector-heat", [env, &registry](const FunctionCall& call, Reply reply) {
        sector_heat(*env, registry, call, reply);
    });
}

}  // namespace zv::market::detail
