#include "market/world/options.hpp"

#include "analytics/options/black_scholes.hpp"
#include "market/calendar/trading_calendar.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::market {

namespace vol = analytics::volatility;

namespace {

constexpr double trading_days_per_year = 252;
constexpr double risk_free_rate = 0.04;
constexpr int realised_window = 20;
constexpr int fear_window = 5;
constexpr int weekly_expirations = 4;
constexpr int monthly_horizon = 12;  // months of third Fridays looked at
constexpr int monthly_kept = 6;      // every month this far out, then quarters only
constexpr double min_iv = 0.05;
constexpr double max_iv = 3.0;

date::sys_days third_friday(date::year_month ym) {
    return date::sys_days{ym.year() / ym.month() / date::Friday[3]};
}

// An expiry that falls on a holiday moves to the trading day before it.
date::sys_days trading_expiry(date::sys_days friday) {
    return is_trading_day(friday) ? friday : previous_trading_day(friday);
}

// The smallest usual strike spacing that keeps about 1.25% of the spot between strikes.
double strike_step_for(double spot) {
    constexpr std::array<double, 10> steps{0.5, 1, 2.5, 5, 10, 25, 50, 100, 250, 500};
    const double wanted = spot * 0.0125;
    for (double s : steps)
        if (s >= wanted) return s;
    return steps.back();
}

// Annualised volatility of daily log returns; none for fewer than two returns.
std::optional<double> realised_volatility(const std::vector<double>& prices) {
    if (prices.size() < 3) return std::nullopt;
    std::vector<double> r;
    for (std::size_t i = 1; i < prices.size(); ++i)
        if (prices[i - 1] > 0 && prices[i] > 0) r.push_back(std::log(prices[i] / prices[i - 1]));
    if (r.size() < 2) return std::nullopt;
    double mean = 0;
    for (double x : r) mean += x;
    mean /= static_cast<double>(r.size());
    double var = 0;
    for (double x : r) var += (x - mean) * (x - mean);
    var /= static_cast<double>(r.size() - 1);
    return std::sqrt(var * trading_days_per_year);
}

}  // namespace

struct OptionsModel::DayState {
    date::sys_days day;
    double spot = 0;
    double activity = 1;      // share of a full day's volume traded so far
    double recent_return = 0; // over the last week: falls lift put volume
    double short_vol = 0;     // where the front of the curve sits
    double long_vol = 0;      // where the far end settles
};

bool OptionsModel::lists_options(const Instrument& ins) const {
    return ins.asset_class == AssetClass::stock || ins.asset_class == AssetClass::etf ||
           ins.asset_class == AssetClass::index;
}

OptionsModel::DayState OptionsModel::state_at(const Instrument& ins, date::sys_days day, double spot,
                                              const std::vector<double>& closes_before, double activity) const {
    DayState s;
    s.day = day;
    s.spot = spot;
    s.activity = activity;
    // 1. The far end: the instrument's long-run volatility from its market, sector and own risk.
    s.long_vol = std::clamp(std::sqrt(std::pow(ins.beta * 0.15, 2) + std::pow(ins.sector_loading * 0.10, 2) +
                                      std::pow(ins.idio_volatility, 2)),
                            0.08, 1.5);
    // 2. The front: mostly the last month's realised volatility, with a small premium.
    std::vector<double> window;
    const std::size_t n = closes_before.size();
    const std::size_t from = n > realised_window ? n - realised_window : 0;
    window.assign(closes_before.begin() + static_cast<std::ptrdiff_t>(from), closes_before.end());
    window.push_back(spot);
    const double realised = realised_volatility(window).value_or(s.long_vol);
    s.short_vol = std::clamp(0.85 * realised + 0.15 * s.long_vol + 0.02, 0.06, 2.5);
    // 3. The week's return.
    if (n >= fear_window && closes_before[n - fear_window] > 0) s.recent_return = spot / closes_before[n - fear_window] - 1;
    return s;
}

OptionChain OptionsModel::chain_for(const Instrument& ins, const DayState& st, double range) const {
    OptionChain c;
    c.spot = st.spot;
    c.day = st.day;
    if (!(st.spot > 0)) return c;

    // 1. Expirations: four weekly Fridays, then third Fridays monthly for six months and
    //    quarterly to a year, each moved before a holiday.
    std::vector<date::sys_days> exp;
    date::sys_days friday = st.day + date::days{1};
    while (date::weekday{friday} != date::Friday) friday += date::days{1};
    for (int i = 0; i < weekly_expirations; ++i) exp.push_back(trading_expiry(friday + date::days{7 * i}));
    const date::year_month_day ymd{st.day};
    for (int m = 0; m <= monthly_horizon; ++m) {
        const date::year_month ym = date::year_month{ymd.year(), ymd.month()} + date::months{m};
        if (m > monthly_kept && static_cast<unsigned>(ym.month()) % 3 != 0) continue;
        exp.push_back(trading_expiry(third_friday(ym)));
    }
    std::sort(exp.begin(), exp.end());
    exp.erase(std::unique(exp.begin(), exp.end()), exp.end());
    std::erase_if(exp, [&](date::sys_days d) { return d <= st.day; });
    c.expirations = exp;
    for (auto d : exp) c.tenor_days.push_back(static_cast<int>((d - st.day).count()));

    // 2. Strikes on the usual spacing within the range; the ATM strike nearest the spot.
    c.strike_step = strike_step_for(st.spot);
    const double lo = std::ceil(st.spot * (1 - range) / c.strike_step);
    const double hi = std::floor(st.spot * (1 + range) / c.strike_step);
    for (double i = lo; i <= hi; ++i) c.strikes.push_back(i * c.strike_step);
    if (c.strikes.empty()) c.strikes.push_back(std::max(c.strike_step, std::round(st.spot / c.strike_step) * c.strike_step));
    c.atm_strike = *std::min_element(c.strikes.begin(), c.strikes.end(), [&](double a, double b) {
        return std::abs(a - st.spot) < std::abs(b - st.spot);
    });

    const double base_oi = std::max(500.0, ins.average_volume / 4000);
    const double put_base = ins.asset_class == AssetClass::stock ? 0.65 : 0.8;
    const double fear = std::clamp(std::exp(-3 * st.recent_return), 0.5, 2.0);
    const double dividend = ins.dividend_yield / 100;

    for (std::size_t e = 0; e < exp.size(); ++e) {
        const int days = c.tenor_days[e];
        const double years = (days + 0.25) / 365.0;
        const bool monthly = exp[e] == trading_expiry(third_friday(date::year_month_day{exp[e]}.year() /
                                                                   date::year_month_day{exp[e]}.month()));
        // 3. At-the-money volatility of this tenor: the front relaxes toward the far end.
        const double atm = st.long_vol + (st.short_vol * 1.08 - st.long_vol) * std::exp(-days / 45.0);
        const double tenor_weight = (monthly ? 1.0 : 0.4) / (1 + days / 120.0);
        const double turnover = 0.04 + 0.5 * std::exp(-days / 7.0);
        const std::int64_t exp_key = exp[e].time_since_epoch().count();
        for (double k : c.strikes) {
            // 4. The smile over standardised moneyness, with the downside skew; puts pay a
            //    little more for protection below the spot.
            const double z = std::clamp(std::log(k / st.spot) / (atm * std::sqrt(years)), -5.0, 5.0);
            const double call_iv = std::clamp(atm * (1 - 0.08 * z + 0.03 * z * z), min_iv, max_iv);
            const double put_iv = std::clamp(call_iv + atm * 0.015 * std::max(0.0, -z), min_iv, max_iv);
            // 5. Open interest where the options are near the money and on round strikes;
            //    calls lean above the spot and puts below.
            const double bell = std::exp(-z * z / 2);
            const double steps_out = std::round(k / c.strike_step);
            const double round_bonus = std::fmod(steps_out, 5) == 0 ? 1.6 : (std::fmod(steps_out, 2) == 0 ? 1.2 : 1.0);
            const std::int64_t strike_key = exp_key * 100'000'000 + static_cast<std::int64_t>(std::llround(k * 100));
            const auto noise = [&](std::string_view tag, int side, std::int64_t extra) {
                return 0.7 + 0.6 * world_.uniform(tag, static_cast<std::int64_t>(ins.index) * 2 + side, strike_key + extra);
            };
            const double open = base_oi * tenor_weight * (bell + 0.08) * round_bonus;
            const double call_oi = std::round(open * (1 + 0.35 * std::tanh(z)) * noise("option-oi", 0, 0));
            const double put_oi = std::round(open * put_base * (1 - 0.35 * std::tanh(z)) * noise("option-oi", 1, 0));
            // 6. The day's volume follows open interest, faster near expiry and the money, and
            //    leans to puts after a fall.
            const std::int64_t day_key = st.day.time_since_epoch().count() * 1'000'000'000'000LL;
            const double flow = turnover * (0.3 + bell) * st.activity;
            const double call_vol = std::round(call_oi * flow / fear * noise("option-volume", 0, day_key));
            const double put_vol = std::round(put_oi * flow * fear * noise("option-volume", 1, day_key));

            OptionCell cell{.expiration = exp[e], .days = days, .strike = k};
            const auto price = [&](vol::OptionSide side, double iv, OptionQuote& q) {
                q.iv = iv;
                const auto g = vol::black_scholes({.spot = st.spot,
                                                   .strike = k,
                                                   .years = years,
                                                   .volatility = iv,
                                                   .rate = risk_free_rate,
                                                   .dividend_yield = dividend},
                                                  side);
                if (g) {
                    q.price = g->price;
                    q.delta = g->delta;
                    q.gamma = g->gamma;
                    q.theta = g->theta;
                    q.vega = g->vega;
                }
            };
            price(vol::OptionSide::call, call_iv, cell.call);
            price(vol::OptionSide::put, put_iv, cell.put);
            cell.call.open_interest = call_oi;
            cell.put.open_interest = put_oi;
            cell.call.volume = call_vol;
            cell.put.volume = put_vol;
            c.cells.push_back(cell);
        }
    }
    return c;
}

OptionChain OptionsModel::chain(const Instrument& ins, TimeMs t, double range) const {
    const date::sys_days today = world_.current_day(ins, t);
    const date::sys_days yesterday = world_.previous_day(ins, today);
    std::vector<double> before;
    for (const auto& [d, close] : world_.closes(ins, today - date::days{45}, yesterday)) before.push_back(close);
    const Quote q = world_.quote(ins, t);
    const double activity =
        ins.average_volume > 0 ? std::clamp(q.volume / ins.average_volume, 0.02, 2.0) : 1.0;
    return chain_for(ins, state_at(ins, today, q.price, before, activity), range);
}

std::vector<PutCallDay> OptionsModel::put_call_history(const Instrument& ins, TimeMs t, int days) const {
    std::vector<PutCallDay> out;
    if (days < 1) return out;
    const auto ratio_of = [](const OptionChain& c) {
        double calls = 0, puts = 0;
        for (const auto& cell : c.cells) {
            calls += cell.call.volume;
            puts += cell.put.volume;
        }
        return calls > 0 ? puts / calls : 0.0;
    };
    const date::sys_days today = world_.current_day(ins, t);
    const date::sys_days yesterday = world_.previous_day(ins, today);
    // Enough calendar days for the window, its volatility look-back and holidays.
    const auto closes = world_.closes(ins, today - date::days{days * 3 / 2 + 60}, yesterday);
    std::vector<double> before;
    const std::size_t first = closes.size() > static_cast<std::size_t>(days - 1) ? closes.size() - (days - 1) : 0;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        if (i >= first) {
            const DayState st = state_at(ins, closes[i].first, closes[i].second, before, 1.0);
            out.push_back({closes[i].first, closes[i].second, ratio_of(chain_for(ins, st, 0.2))});
        }
        before.push_back(closes[i].second);
    }
    const OptionChain now = chain(ins, t, 0.2);
    out.push_back({today, now.spot, ratio_of(now)});
    return out;
}

}  // namespace zv::market
