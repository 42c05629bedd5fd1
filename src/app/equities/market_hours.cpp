/*
 * Tells whether a wall time, floored to whole seconds, falls in the calendar's regular session.
 */
#include "app/equities/market_hours.hpp"

#include "market/calendar/trading_calendar.hpp"

namespace zv::app::equities {

bool us_market_open(base::WallTime t) {
    return market::session_at(std::chrono::floor<std::chrono::seconds>(t)) == market::Session::regular;
}

}  // namespace zv::app::equities
