// The options page's volatility and positioning functions: the put/call trend, the
// open-interest heatmap, the implied volatility surface and the gamma exposure, all read
// from one options model over the world's prices (market/world/options.hpp), so the four
// views agree with each other and with the stock page's price.
#include "analytics/options/gamma_exposure.hpp"
#include "base/json_fields.hpp"
#include "base/symbol.hpp"
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/functions/common.hpp"
#include "market/world/options.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zv::market::detail {

namespace {

namespace vol = analytics::volatility;

// Each range is passed to model.chain, one per view. The gamma range also bounds the zero-gamma
// search: spot 200 is searched from 170 to 230.
constexpr double surface_range = 0.2;
constexpr double heatmap_range = 0.12;
constexpr double gamma_range = 0.15;
// The heatmap shows at most the first eight expirations of its chain.
constexpr std::size_t heatmap_expirations = 8;
// Number of samples handed to the zero-gamma search over its price band.
constexpr int zero_gamma_samples = 60;
// Days of trend shown when the call sets none.
constexpr int default_trend_days = 90;
constexpr std::int64_t ms_per_minute = 60'000;

// Sends the error reply and returns null, so callers can answer and stop in one return statement.
json::value reply_error(const Reply& reply, int status, std::string message) {
    reply(FunctionResponse::json(status, json::object{{"error", std::move(message)}, {"source", demo_source}}));
    return nullptr;
}

// The instrument the call's `symbol` names when it lists options; otherwise the call is
// answered here (400 for a missing or malformed symbol, 404 for one without options).
const Instrument* optionable(const Environment& env, const OptionsModel& model, const FunctionCall& call,
                             const Reply& reply) {
    const auto raw = base::json_text(call.body, "symbol");
    // An absent or empty symbol is a 400 before any lookup.
    if (!raw || raw->empty()) return reply_error(reply, 400, "symbol is required"), nullptr;
    const auto symbol = base::read_symbol(*raw);
    if (!symbol) return reply_error(reply, 400, "Invalid symbol"), nullptr;
    const Instrument* ins = resolve_symbol(env.world, *symbol);
    // An unknown symbol and a known one without listed options both get 404.
    if (!ins || !model.lists_options(*ins))
        return reply_error(reply, 404, fmt::format("No options are listed for {}", *symbol)), nullptr;
    return ins;
}

// Four-decimal rounding, used for IVs, deltas and ratios.
double r4(double v) { return round_to(v, 4); }

// --- fetch-vol-surface -------------------------------------------------------------------

void vol_surface(const Environment& env, const FunctionCall& call, const Reply& reply) {
    // Each call builds its own model over the current world; nothing is cached between calls.
    const OptionsModel model(env.world);
    const Instrument* ins = optionable(env, model, call, reply);
    if (!ins) return;
    const OptionChain c = model.chain(*ins, env.now(), surface_range);
    json::array tenors, strikes, call_iv, put_iv;
    for (int d : c.tenor_days) tenors.push_back(d);
    for (double k : c.strikes) strikes.push_back(k);
    // `i` runs on across both loops, reading cells as one strike row per expiration. Example: with
    // three strikes, expiration 1, strike 2 is cell 5.
    std::size_t i = 0;
    for (std::size_t e = 0; e < c.expirations.size(); ++e) {
        json::array calls, puts;
        for (std::size_t s = 0; s < c.strikes.size(); ++s, ++i) {
            calls.push_back(r4(c.cells[i].call.iv));
            puts.push_back(r4(c.cells[i].put.iv));
        }
        call_iv.push_back(std::move(calls));
        put_iv.push_back(std::move(puts));
    }
    // The grids are [expiration][strike], matching the tenors and strikes arrays.
    json::object data{{"symbol", ins->symbol},        {"tenors", std::move(tenors)},
                      {"strikes", std::move(strikes)}, {"callIV", std::move(call_iv)},
                      {"putIV", std::move(put_iv)},    {"spotPrice", round_price(c.spot)},
                      {"atmStrike", c.atm_strike}};
    reply(FunctionResponse::json(200, json::object{{"data", std::move(data)}, {"source", demo_source}}));
}

// --- fetch-gamma-exposure ----------------------------------------------------------------

// Net exposure of the whole chain if the underlying stood at `price`, same volatilities.
double total_gex_at(const OptionChain& c, double price) {
    // Re-prices every cell with the underlying at `price` and the cell's own IVs, then sums the
    // call and put exposures.
    double total = 0;
    for (const auto& cell : c.cells) {
        // A quarter day is added to the time, so a same-day expiry still has positive time: 0 days
        // gives 0.25/365 years.
        const vol::OptionInputs base{.spot = price, .strike = cell.strike, .years = (cell.days + 0.25) / 365.0};
        auto in = base;
        in.volatility = cell.call.iv;
        // Cells that black_scholes yields no result for add nothing to the total.
        if (const auto g = vol::black_scholes(in, vol::OptionSide::call))
            total += vol::contract_gex(g->gamma, cell.call.open_interest, price, vol::OptionSide::call);
        in.volatility = cell.put.iv;
        if (const auto g = vol::black_scholes(in, vol::OptionSide::put))
            total += vol::contract_gex(g->gamma, cell.put.open_interest, price, vol::OptionSide::put);
    }
    return total;
}

// Quarter-hourly prices of the latest regular session up to now, in New York wall time.
json::array session_prices(const Environment& env, const Instrument& ins, TimeMs now) {
    // Seconds since the epoch, from milliseconds truncated.
    json::array out;
    const auto at_seconds = [](TimeMs t) { return Seconds{std::chrono::seconds{t / 1000}}; };
    date::sys_days day = env.world.current_day(ins, now);
    auto hours = trading_hours(day);
    // Before the opening bell the last full session is the one to show.
    if (!hours || at_seconds(now) < hours->open) {
        day = previous_trading_day(day);
        hours = trading_hours(day);
    }
    // No hours for either day yields an empty history.
    if (!hours) return out;
    // Every fifteen minutes, close included when it lands on the grid: a 390-minute session gives
    // 27 points.
    for (int minutes = 0; minutes <= hours->regular_minutes(); minutes += 15) {
        // Milliseconds of the open plus the offset.
        const TimeMs t = (hours->open.time_since_epoch().count() + minutes * 60) * 1000;
        // Today's session is shown only up to now.
        if (t > now) break;
        // Labels count from 9:30 plus the offset, not from hours->open.
        const int wall = 9 * 60 + 30 + minutes;
        out.push_back(json::object{{"time", fmt::format("{}:{:02}", wall / 60, wall % 60)},
                                   {"price", round_price(env.world.price_at(ins, std::min(t, now)))}});
    }
    return out;
}

// A missing wall is null; a present one carries its strike and a rounded exposure.
json::value wall_json(const std::optional<vol::Wall>& w) {
    if (!w) return nullptr;
    return json::object{{"strike", w->strike}, {"gex", std::round(w->gex)}};
}

void gamma_exposure(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const OptionsModel model(env.world);
    const Instrument* ins = optionable(env, model, call, reply);
    if (!ins) return;
    const TimeMs now = env.now();
    const OptionChain c = model.chain(*ins, now, gamma_range);
    // 1. Exposure by strike over every expiration.
    std::vector<vol::StrikeExposure> by_strike;
    // One row per chain strike, in chain order, for summing across expirations.
    for (double k : c.strikes) by_strike.push_back({.strike = k});
    for (const auto& cell : c.cells) {
        // Cells are matched to rows by exact strike value.
        auto it = std::find_if(by_strike.begin(), by_strike.end(), [&](const auto& s) { return s.strike == cell.strike; });
        // Uses the model's gamma at the chain's spot, unlike total_gex_at, which re-prices.
        it->call_gex += vol::contract_gex(cell.call.gamma, cell.call.open_interest, c.spot, vol::OptionSide::call);
        it->put_gex += vol::contract_gex(cell.put.gamma, cell.put.open_interest, c.spot, vol::OptionSide::put);
    }
    json::array strikes;
    for (auto& s : by_strike) {
        // Rounding comes before the net, so the net is the sum of the rounded parts: 1,234.6 and
        // -500.4 give 1,235 + -500 = 735.
        s.call_gex = std::round(s.call_gex);
        s.put_gex = std::round(s.put_gex);
        s.net_gex = s.call_gex + s.put_gex;
        strikes.push_back(json::object{
            {"strike", s.strike}, {"netGEX", s.net_gex}, {"callGEX", s.call_gex}, {"putGEX", s.put_gex}});
    }
    // 2. The levels, and where the total would change sign.
    const vol::GexLevels levels = vol::gex_levels(by_strike, c.spot);
    // Searches for where the re-priced total changes sign between 85% and 115% of spot; no
    // crossing gives null.
    const auto zero = vol::zero_gamma_level([&](double p) { return total_gex_at(c, p); }, c.spot,
                                            c.spot * (1 - gamma_range), c.spot * (1 + gamma_range), zero_gamma_samples);
    json::object data{
        {"symbol", ins->symbol},
        {"spotPrice", round_price(c.spot)},
        {"strikes", std::move(strikes)},
        {"totalGEX", std::round(levels.total_gex)},
        {"regime", levels.regime == vol::GammaRegime::long_gamma ? "long_gamma" : "short_gamma"},
        {"zeroGammaLevel", zero ? json::value(round_to(*zero, 2)) : json::value(nullptr)},
        {"callWall", wall_json(levels.call_wall)},
        {"putWall", wall_json(levels.put_wall)},
        {"hedgingPressure", levels.hedging_pressure},
        {"priceHistory", session_prices(env, *ins, now)}};
    reply(FunctionResponse::json(200, json::object{{"data", std::move(data)}, {"source", demo_source}}));
}

// --- fetch-oi-heatmap --------------------------------------------------------------------

void oi_heatmap(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const OptionsModel model(env.world);
    const Instrument* ins = optionable(env, model, call, reply);
    if (!ins) return;
    // The view defaults to total and the data to open interest; other values get a 400 below.
    const std::string view = base::json_text(call.body, "viewType").value_or("total");
    const std::string kind = base::json_text(call.body, "dataType").value_or("oi");
    if (view != "calls" && view != "puts" && view != "total")
        return (void)reply_error(reply, 400, "viewType must be calls, puts or total");
    if (kind != "oi" && kind != "volume") return (void)reply_error(reply, 400, "dataType must be oi or volume");
    // OTM filtering is off unless asked for.
    const bool otm_only = base::json_bool(call.body, "otmOnly").value_or(false);

    const OptionChain c = model.chain(*ins, env.now(), heatmap_range);
    // Fewer than eight expirations shows them all.
    const std::size_t shown = std::min(heatmap_expirations, c.expirations.size());
    json::array expirations, strikes, cells;
    for (std::size_t e = 0; e < shown; ++e) expirations.push_back(json::string(iso_date(c.expirations[e])));
    for (double k : c.strikes) strikes.push_back(k);
    const bool volume = kind == "volume";
    for (const auto& cell : c.cells) {
        // The loop ends at the first cell whose expiration lies past the last shown one.
        if (cell.expiration > c.expirations[shown - 1]) break;
        const double call_v = volume ? cell.call.volume : cell.call.open_interest;
        const double put_v = volume ? cell.put.volume : cell.put.open_interest;
        // ATM means exactly the chain's ATM strike, which is neither call- nor put-OTM.
        const bool atm = cell.strike == c.atm_strike;
        // A call is out of the money above spot, a put below it.
        const bool call_otm = cell.strike > c.spot && !atm, put_otm = cell.strike < c.spot && !atm;
        double value = 0;
        bool otm = false;
        if (view == "calls") {
            value = call_v, otm = call_otm;
        } else if (view == "puts") {
            value = put_v, otm = put_otm;
        } else if (otm_only && !atm) {
            // Out of the money only: calls above the spot, puts below.
            value = call_otm ? call_v : put_v, otm = true;
        } else {
            // In the total view, the OTM flag follows the larger side. Example: call 300 and put
            // 500 at a strike below spot: the put side wins, so isOTM is true.
            value = call_v + put_v, otm = call_v >= put_v ? call_otm : put_otm;
        }
        // With otmOnly, cells that are not OTM are dropped, but the ATM cell is always kept.
        if (otm_only && !otm && !atm) continue;
        cells.push_back(json::object{{"expiration", iso_date(cell.expiration)},
                                     {"strike", cell.strike},
                                     {"value", value},
                                     {"isATM", atm},
                                     {"isOTM", otm},
                                     {"callOI", cell.call.open_interest},
                                     {"putOI", cell.put.open_interest},
                                     {"callVolume", cell.call.volume},
                                     {"putVolume", cell.put.volume},
                                     {"callDelta", r4(cell.call.delta)},
                                     {"callGamma", round_to(cell.call.gamma, 6)},
                                     {"putDelta", r4(cell.put.delta)},
                                     {"putGamma", round_to(cell.put.gamma, 6)}});
    }
    reply(FunctionResponse::json(200, json::object{{"symbol", ins->symbol},
                                                   {"spotPrice", round_price(c.spot)},
                                                   {"atmStrike", c.atm_strike},
                                                   {"expirations", std::move(expirations)},
                                                   {"strikes", std::move(strikes)},
                                                   {"heatmapData", std::move(cells)},
                                                   {"source", demo_source}}));
}

// --- fetch-pc-ratio-trend ----------------------------------------------------------------

constexpr double fear_line = 0.95;

// Running sum over the last `n` values; the first n-1 entries stay empty. Example: n = 3 on 1, 2,
// 3, 4 gives –, –, 2, 3.
std::vector<std::optional<double>> moving_average(const std::vector<double>& v, std::size_t n) {
    std::vector<std::optional<double>> out(v.size());
    double sum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        sum += v[i];
        if (i >= n) sum -= v[i - n];
        if (i + 1 >= n) out[i] = sum / static_cast<double>(n);
    }
    return out;
}

std::string sentiment_of(double ratio) {
    if (ratio >= 1.05) return "Extreme Fear";
    if (ratio >= fear_line) return "Fear";
    if (ratio <= 0.6) return "Extreme Greed";
    if (ratio <= 0.72) return "Greed";
    return "Neutral";
}

void pc_ratio_trend(const Environment& env, const FunctionCall& call, const Reply& reply) {
    const OptionsModel model(env.world);
    const Instrument* ins = optionable(env, model, call, reply);
    if (!ins) return;
    // `days` comes from integer_field, with 90 as the default and 10 and 365 as the other bounds
    // passed.
    const auto days = static_cast<int>(integer_field(call.body, "days", default_trend_days, 10, 365));
    // The mode changes no figures; it is only echoed, as "ticker" or otherwise "equity".
    const std::string mode = base::json_text(call.body, "mode").value_or("equity");
    constexpr std::size_t long_period = 21, short_period = 10, swing = 10;
    // The averages need their warm-up before the first day shown.
    const auto history = model.put_call_history(*ins, env.now(), days + static_cast<int>(long_period));
    std::vector<double> ratios, prices;
    for (const auto& d : history) ratios.push_back(d.ratio), prices.push_back(d.close);
    const auto sma10 = moving_average(ratios, short_period);
    const auto sma21 = moving_average(ratios, long_period);
    // Index of the first shown day; shorter histories are shown in full.
    const std::size_t first = history.size() > static_cast<std::size_t>(days) ? history.size() - days : 0;

    json::array chart, buys, divergences;
    const auto opt = [](const std::optional<double>& v) { return v ? json::value(round_to(*v, 4)) : json::value(nullptr); };
    for (std::size_t i = first; i < history.size(); ++i) {
        const std::string date = iso_date(history[i].day);
        // The 21-day average is shown only on days that also have a 10-day value.
        chart.push_back(json::object{{"date", date},
                                     {"price", round_price(history[i].close)},
                                     {"pcRatioSMA10", opt(sma10[i])},
                                     {"pcRatioSMA21", opt(sma10[i] ? sma21[i] : std::nullopt)}});
        // A contrarian buy: the 10-day average peaked above the fear line and turned down.
        if (i >= 2 && sma10[i] && sma10[i - 1] && sma10[i - 2] && *sma10[i - 1] > fear_line &&
            *sma10[i] < *sma10[i - 1] && *sma10[i - 2] <= *sma10[i - 1])
            buys.push_back(json::object{{"date", date}});
        // Divergences against the previous swing: a lower price low with a lower P/C high is
        // bullish (selling dries up); a higher price high with a higher P/C low is bearish.
        if (i >= 2 * swing && i + 1 < history.size() + 1) {
            // Two back-to-back ten-day windows ending at `i`. Example: i = 30 compares days 21–30
            // with days 11–20. The price extremes are seeded from each window's end.
            double low_now = prices[i], low_before = prices[i - swing], high_now = prices[i], high_before = prices[i - swing];
            double pc_high_now = 0, pc_high_before = 0, pc_low_now = 1e9, pc_low_before = 1e9;
            // A window with any missing 10-day average cannot mark a divergence.
            bool complete = true;
            for (std::size_t j = 0; j < swing; ++j) {
                const auto& a = sma10[i - j];
                const auto& b = sma10[i - swing - j];
                if (!a || !b) complete = false;
                low_now = std::min(low_now, prices[i - j]), high_now = std::max(high_now, prices[i - j]);
                low_before = std::min(low_before, prices[i - swing - j]), high_before = std::max(high_before, prices[i - swing - j]);
                if (a) pc_high_now = std::max(pc_high_now, *a), pc_low_now = std::min(pc_low_now, *a);
                if (b) pc_high_before = std::max(pc_high_before, *b), pc_low_before = std::min(pc_low_before, *b);
            }
            // A new low must fall on day `i` itself and be below the earlier window's low; a new
            // high likewise.
            const bool new_low = prices[i] == low_now && low_now < low_before;
            const bool new_high = prices[i] == high_now && high_now > high_before;
            // Finds the latest divergence of this type and reports whether its date is on or after
            // the date `swing` days back; ISO date strings compare in date order.
            const auto recent = [&](std::string_view type) {
                // One mark per swing: skip when the same kind was marked within the swing.
                for (auto it = divergences.rbegin(); it != divergences.rend(); ++it) {
                    const auto& o = it->as_object();
                    if (o.at("type").as_string() != type) continue;
                    return std::string(o.at("date").as_string()) >= iso_date(history[i - swing].day);
                }
                return false;
            };
            // Bullish is tested first; a day marks at most one divergence.
            if (complete && new_low && pc_high_now < pc_high_before && !recent("bullish"))
                divergences.push_back(json::object{{"type", "bullish"}, {"date", date}});
            else if (complete && new_high && pc_low_now > pc_low_before && !recent("bearish"))
                divergences.push_back(json::object{{"type", "bearish"}, {"date", date}});
        }
    }
    // Uses the last 10-day average, else the last raw ratio, else 0 when there is no history.
    const double latest_average = sma10.empty() || !sma10.back() ? (ratios.empty() ? 0 : ratios.back()) : *sma10.back();
    reply(FunctionResponse::json(
        200, json::object{{"symbol", ins->symbol},
                          {"mode", mode == "ticker" ? "ticker" : "equity"},
                          {"chartData", std::move(chart)},
                          {"buySignals", std::move(buys)},
                          {"divergences", std::move(divergences)},
                          {"currentSentiment", sentiment_of(latest_average)},
                          {"latestPCRatio", ratios.empty() ? json::value(nullptr) : json::value(round_to(ratios.back(), 4))},
                          {"source", demo_source}}));
}

}  // namespace

// Four handlers, each building its own options model per call.
void register_options_functions(backend::FunctionRegistry& registry, const EnvironmentRef& env) {
    registry.add("fetch-vol-surface", [env](const FunctionCall& call, Reply reply) { vol_surface(*env, call, reply); });
    registry.add("fetch-gamma-exposure",
                 [env](const FunctionCall& call, Reply reply) { gamma_exposure(*env, call, reply); });
    registry.add("fetch-oi-heatmap", [env](const FunctionCall& call, Reply reply) { oi_heatmap(*env, call, reply); });
    registry.add("fetch-pc-ratio-trend",
                 [env](const FunctionCall& call, Reply reply) { pc_ratio_trend(*env, call, reply); });
}

}  // namespace zv::market::detail
