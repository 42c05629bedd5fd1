// The liquidation accounting behind LiquidationState: records streamed from the exchange and
// records seeded from the backend's hourly totals, merged without counting one liquidation
// twice, with the "24h" totals over a rolling 24-hour window.
//
//   LiquidationLedger ledger;
//   ledger.add_streamed({"SELL", 60000, 0.5, now}, now);   // +30000 to longs
//   ledger.seed(hourly_records, answered_at, now);          // the backend's last 24 hours
//   LiquidationState s = ledger.state(now);
#pragma once

#include "analytics/crypto/liquidations.hpp"

#include <cstdint>
#include <vector>

namespace zv::analytics::crypto {

inline constexpr std::int64_t day_ms = 86'400'000;

class LiquidationLedger {
public:
    /// A record from the stream (side "SELL" or "BUY"; other sides are ignored). Its USD value
    /// is price x quantity.
    void add_streamed(LiquidationRecord record, std::int64_t now_ms);
    /// The backend's records, which account for everything up to `covered_until_ms`: they
    /// replace earlier seeded ones, and streamed records up to that moment stay in the recent
    /// list but no longer count toward the totals (the seed holds them).
    void seed(std::vector<LiquidationRecord> records, std::int64_t covered_until_ms, std::int64_t now_ms);
    void clear();
    [[nodiscard]] bool empty() const { return seeded_.empty() && streamed_.empty(); }
    /// The state as of `now_ms`: recent records newest first (at most 100), totals over the
    /// records of the last 24 hours.
    [[nodiscard]] LiquidationState state(std::int64_t now_ms) const;

private:
    void forget_before(std::int64_t cutoff);
    std::vector<LiquidationRecord> seeded_;
    std::vector<LiquidationRecord> streamed_;  ///< oldest first
    std::int64_t covered_until_ = 0;
    std::int64_t last_updated_ = 0;
};

}  // namespace zv::analytics::crypto
