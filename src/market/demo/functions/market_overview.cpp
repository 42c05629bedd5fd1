// The daily brief's market functions, answered from the demo world: the day's hot stocks, the
// sectors' averages, the scored macro headlines and one symbol's pre-market structure; the
// server-only "market_metrics:" channels that publish the first two; and the stored
// `stock_news` rows the news panels read. Answers for the same moment are shared: repeated
// polls of many users are answered from one cached answer ("fromCache": true).
#include "backend/db.hpp"
#include "backend/realtime.hpp"
#include "base/json_fields.hpp"
#include "base/symbol.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/filings.hpp"
#include "market/world/macro.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace zv::market::detail {

namespace {

constexpr std::size_t hot_count = 8;
constexpr int leaders_per_sector = 3;
constexpr TimeMs hot_ttl = 60'000;
constexpr TimeMs sectors_ttl = 60'000;
constexpr TimeMs news_ttl = 300'000;
constexpr TimeMs pre_market_ttl = 1'000;
constexpr TimeMs minute = 60'000;
constexpr TimeMs hour = 3'600'000;
constexpr TimeMs stored_news_window = 2 * ms_per_day;
constexpr int stored_news_per_symbol = 4;

// One answer per key and moment, shared by every caller until it is `ttl` old on the demo clock.
class SharedAnswers {
public:
    /// The kept answer (marked "fromCache") or a new one made by `make`.
    json::object get(const std::string& key, TimeMs now, TimeMs ttl, const std::function<json::object()>& make) {
        {
            // The lock covers only the lookup. `make` runs unlocked, so two callers that miss at
            // the same moment both build an answer, and the later insert replaces the earlier one.
            std::lock_guard lock(mutex_);
            // A hit needs the kept answer to be no newer than `now` and younger than `ttl`, so a
            // demo clock moved backwards rebuilds instead of serving. Example: made at 120,000
            // with ttl 60,000 is served up to 179,999 and rebuilt at 180,000.
            if (auto it = kept_.find(key); it != kept_.end() && now >= it->second.made && now - it->second.made < ttl) {
                // The mark goes on a copy, so the kept answer itself stays marked false.
                json::object cached = it->second.answer;
                cached["fromCache"] = true;
                return cached;
            }
        }
        json::object made = make();
        // The answer is kept as made, with "fromCache" false; only the copies returned on later
        // hits carry true.
        made["fromCache"] = false;
        std::lock_guard lock(mutex_);
        // Once 256 keys are kept, the whole map is emptied before inserting. This bounds memory,
        // since the pre-market keys grow with each symbol asked for.
        if (kept_.size() >= max_kept) kept_.clear();
        // Replaces a stale entry, or one written by a concurrent miss for the same key.
        kept_.insert_or_assign(key, Kept{now, made});
        return made;
    }

private:
    // Upper bound on kept keys; reaching it clears every answer, not just the oldest.
    static constexpr std::size_t max_kept = 256;
    struct Kept {
        TimeMs made;
        json::object answer;
    };
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
};

// Shared filter: the hot lists, the sector table and the stored news all consider stock
// instruments only.
bool is_stock(const Instrument& i) { return i.asset_class == AssetClass::stock; }

// One row of either hot list: price through round_price, change to two decimals, volume unrounded.
json::object hot_stock(const Instrument& ins, const Quote& q) {
    return json::object{{"symbol", ins.symbol},
                        {"name", ins.name},
                        {"price", round_price(q.price)},
                        {"changePercent", round_to(q.change_percent, 2)},
                        {"volume", q.volume}};
}

}  // namespace

// --- get-hot-stocks-fmp -------------------------------------------------------------------

static json::object hot_stocks(const Environment& env, TimeMs now) {
    // Quotes are taken once at `now`, so gainers and actives rank the same snapshot.
    std::vector<std::pair<const Instrument*, Quote>> quotes;
    for (const auto& ins : env.world.instruments())
        if (is_stock(ins)) quotes.emplace_back(&ins, env.world.quote(ins, now));
    // Each ranking sorts its own copy of the instrument-ordered quotes. The stable sort leaves
    // tied stocks in instrument order.
    auto top = [&](auto better) {
        auto sorted = quotes;
        std::stable_sort(sorted.begin(), sorted.end(), better);
        json::array out;
        // Stops at eight rows, or earlier when the world has fewer stocks.
        for (std::size_t i = 0; i < sorted.size() && out.size() < hot_count; ++i)
            out.push_back(hot_stock(*sorted[i].first, sorted[i].second));
        return out;
    };
    // Highest change_percent first, so only the eight best gainers appear and no losers are
    // singled out.
    json::array gainers =
        top([](const auto& a, const auto& b) { return a.second.change_percent > b.second.change_percent; });
    // Highest volume first, regardless of the direction of the move.
    json::array actives = top([](const auto& a, const auto& b) { return a.second.volume > b.second.volume; });
    return json::object{{"gainers", std::move(gainers)},
                        {"actives", std::move(actives)},
                        {"timestamp", iso_time(now)},
                        {"isPro", false},
                        {"source", demo_source}};
}

// --- fetch-sector-metrics -----------------------------------------------------------------

static json::object sector_metrics(const Environment& env, TimeMs now) {
    // The symbol is a view into the world's instrument, valid for the length of this call.
    struct Member {
        std::string_view symbol;
        double change;
        double volume;
    };
    // The map's key order makes sectors alphabetical before the final sort, so sectors with equal
    // averages stay alphabetical after it.
    std::map<std::string_view, std::vector<Member>> by_sector;
    for (const auto& ins : env.world.instruments())
        if (is_stock(ins) && !ins.sector.empty()) {
            const Quote q = env.world.quote(ins, now);
            by_sector[ins.sector].push_back({ins.symbol, q.change_percent, q.volume});
        }
    json::array sectors;
    std::vector<std::pair<double, json::object>> rows;
    for (auto& [sector, members] : by_sector) {
        // With changes descending, front is the best move, back the worst, the first three are
        // leaders and the last three laggards.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.change > b.change; });
        double sum = 0, volume = 0;
        for (const auto& m : members) {
            sum += m.change;
            volume += m.volume;
        }
        // Plain mean of the members' change percents. Example: 2.0, 0.5 and -1.0 sum to 1.5,
        // giving an average of 0.5.
        const double avg = sum / static_cast<double>(members.size());
        json::array leaders, laggards;
        // Up to three of each. A two-stock sector lists both symbols as leaders and, in reverse
        // order, as laggards.
        for (int i = 0; i < leaders_per_sector && i < static_cast<int>(members.size()); ++i) {
            leaders.push_back(json::string(members[i].symbol));
            laggards.push_back(json::string(members[members.size() - 1 - i].symbol));
        }
        // The unrounded average is kept beside the row as its sort key; only the published figure
        // is rounded.
        rows.emplace_back(avg, json::object{{"sector", sector},
                                            {"stockCount", members.size()},
                                            {"avgChange", round_to(avg, 2)},
                                            {"minChange", round_to(members.back().change, 2)},
                                            {"maxChange", round_to(members.front().change, 2)},
                                            {"totalVolume", volume},
                                            {"leaders", std::move(leaders)},
                                            {"laggards", std::move(laggards)}});
    }
    // Strongest first: the leading sectors open the list and the lagging ones close it.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The rows move into the reply array in sorted order.
    for (auto& r : rows) sectors.push_back(std::move(r.second));
    // Live while the regular session trades; otherwise the figures are the last session's.
    const bool live = session_at(Seconds{std::chrono::seconds{now / 1000}}) == Session::regular;
    // "isLive" reads the session from `now` truncated to whole seconds.
    return json::object{{"sectors", std::move(sectors)},
                        {"isLive", live},
                        {"lastUpdated", iso_time(now)},
                        {"isPro", false},
                        {"source", demo_source}};
}

// --- fetch-high-impact-news ---------------------------------------------------------------

namespace {

// One headline template; `impact` is the base score that the day's jitter and market bonus adjust.
struct MacroStory {
    std::string_view category;
    std::string_view title;
    std::string_view summary;
    double impact;  ///< base score, 1-4
    std::array<std::string_view, 3> keywords;
};

// The phrase bank of macro headlines; {spy} is the broad market's move that day, {vix} the VIX.
constexpr std::array<MacroStory, 14> stories = {{
    {"Monetary Policy",
     "Fed officials signal patience on rate cuts as inflation cools slowly",
     "Policymakers repeated that the committee needs more evidence before easing.",
     3.4,
     {"fed", "rate cuts", "inflation"}},
    {"Monetary Policy",
     "FOMC minutes show debate over the pace of balance sheet runoff",
     "Several members favoured slowing the runoff to protect money-market liquidity.",
     3.1,
     {"fomc", "balance sheet", "liquidity"}},
    {"Economic Data",
     "CPI rises in line with forecasts; core inflation steady",
     "Shelter costs eased while services prices stayed firm.",
     3.2,
     {"cpi", "inflation", "core"}},
    {"Economic Data",
     "Jobless claims edge lower as labour market stays tight",
     "Continuing claims also fell, pointing to steady hiring.",
     2.2,
     {"jobless claims", "labor", "employment"}},
    {"Economic Data",
     "Retail sales beat estimates on strong holiday demand",
     "Control-group sales, which feed into GDP, rose more than expected.",
     2.4,
     {"retail sales", "gdp", "consumer"}},
    {"Geopolitical",
     "Trade talks stall as new tariff threats resurface",
     "Negotiators left without a date for the next round of talks.",
     3.0,
     {"tariff", "trade", "sanctions"}},
    {"Geopolitical",
     "Shipping disruptions in key strait lift freight rates",
     "Insurers raised premiums for vessels crossing the region.",
     2.6,
     {"shipping", "conflict", "supply"}},
    {"Market Events",
     "Stocks move {spy}% as investors weigh the rate outlook",
     "Breadth and volume tracked the index move through the session.",
     2.0,
     {"stocks", "rates", "volatility"}},
    {"Market Events",
     "Volatility index at {vix} as traders hedge event risk",
     "Demand for short-dated protection picked up ahead of the data.",
     2.3,
     {"vix", "volatility", "hedging"}},
    {"Financial Stability",
     "Regional bank funding costs tick higher, regulators watching",
     "Deposit competition keeps pressure on smaller lenders' margins.",
     2.7,
     {"banks", "funding", "credit"}},
    {"Financial Stability",
     "Credit spreads widen modestly on heavy issuance",
     "High-yield spreads moved out as new supply met softer demand.",
     1.8,
     {"credit spreads", "high yield", "issuance"}},
    {"Regulation",
     "Regulators propose new capital rules for large banks",
     "The proposal would raise requirements for trading books.",
     2.1,
     {"regulation", "capital", "banks"}},
    {"Commodities",
     "Oil climbs as producers extend output cuts",
     "Benchmarks gained as supply discipline held into next quarter.",
     2.5,
     {"oil", "opec", "energy"}},
    {"Commodities",
     "Gold steadies near highs as real yields slip",
     "Central-bank buying continued to support prices.",
     1.6,
     {"gold", "real yields", "central banks"}},
}};

constexpr int news_slots_per_day = 6;  // one story every four hours
// Two days of six slots each: twelve slots are looked at per call.
constexpr int news_days = 2;

}  // namespace

// Walks back over the last twelve four-hour slots, newest first, with at most one story per slot.
// Story, time and jitter all come from world draws keyed by the slot number, so a slot yields the
// same item on every call.
static json::object high_impact_news(const Environment& env, TimeMs now) {
    const World& w = env.world;
    // When SPY is not in the world, the broad move is taken as 0 for both the {spy} fill and the
    // score bonus.
    const Instrument* spy = w.find("SPY");
    json::array news;
    // Six slots a day make each slot four hours long.
    const TimeMs slot_ms = ms_per_day / news_slots_per_day;
    // Index of the slot that contains `now`; the loop starts there.
    const std::int64_t last_slot = now / slot_ms;
    for (std::int64_t slot = last_slot; slot > last_slot - news_slots_per_day * news_days; --slot) {
        const TimeMs published =
            slot * slot_ms + static_cast<TimeMs>(w.uniform("macro-news-time", slot) * (slot_ms - minute));
        // The current slot's story may fall later than `now`; it is skipped until then, so the
        // list holds eleven or twelve items.
        if (published > now) continue;
        // The draw picks the template. Example: a draw of 0.5 gives index 7, the {spy} headline.
        const auto& story = stories[static_cast<std::size_t>(w.uniform("macro-news", slot) * stories.size())];
        const double spy_move = spy ? w.quote(*spy, published).change_percent : 0;
        const double vix_level = vix(w, utc_day(published));
        // Signed to one decimal, for example "+1.3" or "-0.8".
        const std::string fill_spy = fmt::format("{}{:.1f}", spy_move >= 0 ? "+" : "", spy_move);
        const std::string fill_vix = fmt::format("{:.1f}", vix_level);
        std::string title(story.title);
        // Five is the length of the placeholder; only its first occurrence is replaced.
        if (auto at = title.find("{spy}"); at != std::string::npos) title.replace(at, 5, fill_spy);
        if (auto at = title.find("{vix}"); at != std::string::npos) title.replace(at, 5, fill_vix);
        // Scores move with the day: big index moves and a high VIX make market stories weigh more.
        double score = story.impact + (w.uniform("macro-news-score", slot) - 0.5) * 0.6;
        // Market Events gain up to one point. Example: a -1.2% move with a VIX of 24 gives 0.6 +
        // 0.4 = 1.0, which is also the cap.
        if (story.category == "Market Events")
            score += std::min(1.0, std::abs(spy_move) / 2 + std::max(0.0, vix_level - 20) / 10);
        json::array keywords;
        for (auto k : story.keywords) keywords.push_back(json::string(k));
        // The id derives from the slot number, so the same story keeps its id across polls.
        news.push_back(json::object{{"id", fmt::format("macro-{}", slot)},
                                    {"title", title},
                                    {"summary", story.summary},
                                    {"url", ""},  // simulated: there is no article to open
                                    {"published_at", iso_time(published)},
                                    {"category", story.category},
                                    {"impactScore", round_to(std::clamp(score, 1.0, 5.0), 1)},
                                    {"matchedKeywords", std::move(keywords)}});
    }
    // The list runs newest slot first.
    return json::object{{"news", std::move(news)}, {"fetchedAt", iso_time(now)}, {"source", demo_source}};
}

// --- fetch-pre-market-data ----------------------------------------------------------------

static std::optional<json::object> pre_market(const Environment& env, const Instrument& ins, TimeMs now) {
    // Only instruments on the US equity calendar have this structure; anything else yields nullopt
    // and the handler answers 400.
    if (ins.calendar != TradingCalendar::us_equity) return std::nullopt;
    const World& w = env.world;
    // `today` is the instrument's current day on the world's reckoning and `prior` the day before
    // it. Both need trading hours below.
    const auto today = w.current_day(ins, now);
    const auto prior = w.previous_day(ins, today);
    const auto hours_today = trading_hours(today);
    const auto hours_prior = trading_hours(prior);
    // When trading_hours gives nothing for either day, there is no session to measure against.
    if (!hours_today || !hours_prior) return std::nullopt;
    // Converts a seconds time point to milliseconds.
    const auto ms = [](Seconds s) { return static_cast<TimeMs>(s.time_since_epoch().count()) * 1000; };
    const double price = w.price_at(ins, now);
    // Candles from the prior day to now are scanned; the one dated `prior` supplies the prior-day
    // high, low and open.
    const auto candles = w.daily_candles(ins, prior, now);
    const Candle* prior_bar = nullptr;
    for (const auto& c : candles)
        if (c.day == prior) prior_bar = &c;
    // The prior close comes from close_of, not from the candle found above.
    const double prior_close = w.close_of(ins, prior);
    // The overnight range: every five minutes from the prior close to now (or to the open).
    const TimeMs night_from = ms(hours_prior->close), night_to = std::min(now, ms(hours_today->open));
    // Seeding with the current price keeps it inside the range even when the window holds no
    // samples.
    double night_high = price, night_low = price;
    // Five-minute samples, both ends included. Example: a 16:00 close to a 9:30 open spans 17.5
    // hours, or 211 samples.
    for (TimeMs t = night_from; t <= night_to; t += 5 * minute) {
        const double p = w.price_at(ins, t);
        night_high = std::max(night_high, p);
        night_low = std::min(night_low, p);
    }
    if (now < ms(hours_today->open)) night_high = std::max(night_high, price), night_low = std::min(night_low, price);
    // The session's volume-weighted price by the minute: today's once it trades, else the prior day's.
    const bool traded_today = now >= ms(hours_today->open);
    const TimeMs vwap_from = ms(traded_today ? hours_today->open : hours_prior->open);
    const TimeMs vwap_to = traded_today ? std::min(now, ms(hours_today->close)) : ms(hours_prior->close);
    double weighted = 0, weights = 0;
    // One sample per minute, both ends included.
    for (TimeMs t = vwap_from; t <= vwap_to; t += minute) {
        // Volume is heavier near the open and the close (the U-shaped day).
        const double x =
            static_cast<double>(t - vwap_from) / static_cast<double>(std::max<TimeMs>(1, vwap_to - vwap_from));
        // The weight is 2.5 at either end and 1.0 at the midpoint. Example: x = 0.25 gives 1 + 1.5
        // × 0.25 = 1.375.
        const double weight = 1.0 + 1.5 * (2 * x - 1) * (2 * x - 1);
        weighted += w.price_at(ins, t) * weight;
        weights += weight;
    }
    // Falls back to the current price only when no sample was weighted.
    const double vwap = weights > 0 ? weighted / weights : price;
    // "isLive" is true in any session but closed, pre-market and after-hours included.
    const Session session = session_at(Seconds{std::chrono::seconds{now / 1000}});
    json::object out{{"symbol", ins.symbol},
                     {"currentPrice", round_price(price)},
                     {"overnightHigh", round_price(night_high)},
                     {"overnightLow", round_price(night_low)},
                     {"priorClose", round_price(prior_close)},
                     {"vwap", round_price(vwap)},
                     {"isLive", session != Session::closed},
                     {"session", session == Session::pre_market    ? "pre_market"
                                 : session == Session::regular     ? "regular"
                                 : session == Session::after_hours ? "after_hours"
                                                                   : "closed"},
                     {"timestamp", iso_time(now)},
                     {"source", demo_source}};
    // The prior-day fields are present only when a candle for `prior` was found.
    if (prior_bar) {
        out["priorDayHigh"] = round_price(prior_bar->high);
        out["priorDayLow"] = round_price(prior_bar->low);
        out["priorDayOpen"] = round_price(prior_bar->open);
    }
    return out;
}

// --- Channels -----------------------------------------------------------------------------

std::size_t publish_market_metrics(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    // Without the realtime service, nothing is sent and the count is 0.
    const auto realtime = backend::find_realtime(ctx);
    if (!realtime) return 0;
    // Both payloads are built fresh here, not through the shared answers the polling functions
    // use.
    json::object hot = hot_stocks(env, now);
    json::object sectors = sector_metrics(env, now);
    // The gainers and actives arrays are moved out of the local answer; the count adds the
    // deliveries of both broadcasts.
    std::size_t sent = realtime->broadcast("market_metrics:hot_stocks", "hot_stocks_update",
                                           json::object{{"gainers", std::move(hot["gainers"])},
                                                        {"actives", std::move(hot["actives"])},
                                                        {"timestamp", iso_time(now)},
                                                        {"source", demo_source}});
    sent += realtime->broadcast(
        "market_metrics:sectors", "sector_update",
        json::object{
            {"sectors", std::move(sectors["sectors"])}, {"timestamp", iso_time(now)}, {"source", demo_source}});
    return sent;
}

// --- stock_news ---------------------------------------------------------------------------

Result<std::size_t> write_stock_news(backend::BackendContext& ctx, const Environment& env, TimeMs now) {
    // Change events are collected inside the transaction and published only after it commits, so
    // subscribers never hear of rows that were rolled back.
    std::vector<backend::TableChange> changes;
    std::size_t written = 0;
    auto ok = ctx.db.transaction([&]() -> Result<void> {
        // Prepared once and reset before each row. ON CONFLICT DO NOTHING makes a rerun at the
        // same moment insert nothing new.
        auto insert = ctx.db.prepare(
            "INSERT INTO stock_news (id, title, summary, url, published_at, sentiment, symbol) VALUES (?, ?, ?, ?, ?, "
            "?, "
            "?) ON CONFLICT (id) DO NOTHING");
        if (!insert) return insert.error();
        for (const auto& ins : env.world.instruments()) {
            if (!is_stock(ins)) continue;
            for (const auto& h : headlines(env.world, ins, now, stored_news_per_symbol)) {
                // At the first headline older than two days, this symbol's loop ends; later
                // headlines of the symbol are not examined.
                if (now - h.published > stored_news_window) break;
                // The id is the symbol and the publish time in milliseconds, so one headline maps
                // to one row however often this runs.
                const std::string id = fmt::format("{}-{}", h.symbol, h.published);
                const std::string stamp = iso_time(h.published);
                // The same two-decimal sentiment goes into the row and into the published record.
                const double sentiment = round_to(h.sentiment, 2);
                insert->reset();
                insert->bind(1, id)
                    .bind(2, h.title)
                    .bind(3, h.summary)
                    .bind(4, "")
                    .bind(5, stamp)
                    .bind(6, backend::Value(sentiment))
                    .bind(7, h.symbol);
                if (auto r = insert->run(); !r) return r.error();
                // No row changed means the id already existed; such headlines are neither counted
                // nor published.
                if (ctx.db.changes() == 0) continue;
                ++written;
                changes.push_back({.table = "stock_news",
                                   .type = "INSERT",
                                   .record = {{"id", id},
                                              {"title", h.title},
                                              {"summary", h.summary},
                                              {"url", ""},
                                              {"published_at", stamp},
                                              {"sentiment", sentiment},
                                              {"symbol", h.symbol}}});
            }
        }
        // Rows past a week are dropped: the panels read the last day.
        auto old = ctx.db.prepare("DELETE FROM stock_news WHERE published_at < ?");
        if (!old) return old.error();
        // The cutoff is seven days before now. Both sides are strings from iso_time, so they
        // compare in one format.
        old->bind(1, iso_time(now - 7 * ms_per_day));
        if (auto r = old->run(); !r) return r.error();
        return {};
    });
    // On failure, nothing is published and the error is returned.
    if (!ok) return ok.error();
    for (const auto& c : changes) ctx.publish(c);
    return written;
}

// --- Registration -------------------------------------------------------------------------

void register_market_overview_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    // One answer store shared by all four functions; the keys keep their answers apart.
    auto shared = std::make_shared<SharedAnswers>();
    registry.add("get-hot-stocks-fmp", [env, shared](const FunctionCall&, Reply reply) {
        const TimeMs now = env->now();
        reply(FunctionResponse::json(200,
                                     shared->get("hot-stocks", now, hot_ttl, [&] { return hot_stocks(*env, now); })));
    });
    registry.add("fetch-sector-metrics", [env, shared](const FunctionCall&, Reply reply) {
        const TimeMs now = env->now();
        reply(FunctionResponse::json(
            200, shared->get("sectors", now, sectors_ttl, [&] { return sector_metrics(*env, now); })));
    });
    registry.add("fetch-high-impact-news", [env, shared](const FunctionCall&, Reply reply) {
        const TimeMs now = env->now();
        reply(FunctionResponse::json(
            200, shared->get("macro-news", now, news_ttl, [&] { return high_impact_news(*env, now); })));
    });
    registry.add("fetch-pre-market-data", [env, shared](const FunctionCall& call, Reply reply) {
        // The symbol defaults to SPY when the body carries none.
        const auto raw = base::json_text(call.body, "symbol");
        const auto symbol = base::read_symbol(raw.value_or("SPY"));
        // A symbol that fails to parse or resolve gets a 404.
        const Instrument* ins = symbol ? resolve_symbol(env->world, *symbol) : nullptr;
        if (!ins)
            return reply(
                FunctionResponse::json(404, json::object{{"error", "Unknown symbol"}, {"source", demo_source}}));
        const TimeMs now = env->now();
        std::optional<json::object> answer;
        // Keyed by resolved symbol and kept for one second.
        json::object made = shared->get("pre-market:" + std::string(ins->symbol), now, pre_market_ttl, [&] {
            answer = pre_market(*env, *ins, now);
            // The error object is stored like any answer, so an unsupported symbol is answered
            // from the store for a second as well.
            return answer ? *answer : json::object{{"error", "No extended-session prices for this symbol"}};
        });
        // Stored and fresh errors alike become a 400 carrying only the message; the "fromCache"
        // flag is dropped.
        if (made.contains("error"))
            return reply(FunctionResponse::json(400, json::object{{"error", made["error"]}, {"source", demo_source}}));
        reply(FunctionResponse::json(200, std::move(made)));
    });
}

}  // namespace zv::market::detail
