// Macro series of the demo world, shaped like the real ones: the Fed's balance sheet, M2,
// reverse repo and the Treasury's account, yields across the curve, credit spreads, the
// freight index, and the VIX from the market's own realised volatility. Values are per day
// and deterministic; the weekly and monthly series change only on their release days.
//
//   double ten_year = market::macro_value(world, market::Macro::yield_10y, today);
//   double vix = market::vix(world, today);
#pragma once

#include "market/world/world.hpp"

#include <vector>

namespace zv::market {

enum class Macro {
    fed_balance_sheet,  ///< $ trillions, weekly (Wednesdays)
    m2,                 ///< $ trillions, monthly
    reverse_repo,       ///< $ trillions
    treasury_account,   ///< $ trillions
    fed_funds,          ///< percent
    yield_1m,
    yield_3m,
    yield_6m,
    yield_1y,
    yield_2y,
    yield_5y,
    yield_10y,
    yield_30y,       ///< percent
    real_yield_10y,  ///< percent
    term_premium,    ///< percent
    move_index,      ///< index points
    hy_spread,       ///< basis points
    ig_spread,       ///< basis points
    sofr_ois,        ///< basis points
    bank_cds,        ///< basis points
    repo_stress,     ///< 0-100
    freight_index,   ///< index points
    skew,            ///< index points
};

[[nodiscard]] double macro_value(const World& world, Macro series, date::sys_days day);
/// The volatility index on a day: the broad market's realised volatility over the last month,
/// annualised, with a premium.
[[nodiscard]] double vix(const World& world, date::sys_days day);
/// The same for each of the `count` days ending at `last` (oldest first), cheaper than asking
/// day by day.
[[nodiscard]] std::vector<double> vix_series(const World& world, date::sys_days last, int count);

/// Share (0-100) of the universe's stocks closing above their `days`-day average on `day`,
/// and the count of stocks up and down on the day.
struct Breadth {
    double above_50 = 0, above_200 = 0;
    int advancing = 0, declining = 0;
    double equal_weight_return = 0, cap_weight_return = 0;  ///< over the last 20 trading days, percent
};
[[nodiscard]] Breadth breadth(const World& world, TimeMs now, std::string_view sector = {});

/// Share of stocks above their 50-day average at the close of each of the last `days`
/// finished trading days before `now` (oldest first), with its own 50-day average.
struct BreadthPoint {
    date::sys_days day;
    double above_50 = 0;
};
[[nodiscard]] std::vector<BreadthPoint> breadth_history(const World& world, TimeMs now, int days);

}  // namespace zv::market
