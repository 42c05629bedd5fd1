// When the stock loaders refresh on their timer: during the US regular session, read in
// New York time from the exchange calendar (daylight saving and exchange holidays included).
#pragma once

#include "base/clock.hpp"

namespace zv::app::equities {

/// True during the regular session (09:30 to the close, New York) of a trading day.
[[nodiscard]] bool us_market_open(base::WallTime t);

}  // namespace zv::app::equities
