// Forced liquidations of a futures pair as the crypto page keeps them: the records streamed
// or seeded from the backend, and the rolling 24-hour totals by side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::analytics::crypto {

/// One forced liquidation. "SELL" closed a long position, "BUY" a short one.
struct LiquidationRecord {
    std::string side;  ///< "SELL" or "BUY"
    double price = 0;
    double quantity = 0;
    std::int64_t time = 0;  ///< milliseconds since the epoch
    double usd_value = 0;   ///< price x quantity
};

/// The liquidation state of the selected pair.
struct LiquidationState {
    std::vector<LiquidationRecord> recent;  ///< newest first, at most `max_recent`
    double long_24h = 0;                    ///< USD liquidated from longs (SELL) in the last 24 hours
    double short_24h = 0;                   ///< USD liquidated from shorts (BUY) in the last 24 hours
    double total_24h = 0;                   ///< long_24h + short_24h
    std::int64_t last_updated = 0;          ///< milliseconds since the epoch
    static constexpr std::size_t max_recent = 100;
};

}  // namespace zv::analytics::crypto
