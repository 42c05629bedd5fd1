/*
 * Keeps two lists of liquidation records and merges them in state: one is fed a record at a time
 * by add_streamed, the other is replaced whole by seed. The seed also carries a coverage moment,
 * covered_until_, which only grows. Streamed records at or before that moment stay in the recent
 * list but are left out of the 24-hour totals, so one liquidation is not counted twice. Each add
 * or seed stamps last_updated_ and trims streamed records that are older than a day or past a
 * count bound.
 */
#include "analytics/crypto/ledger.hpp"

#include <algorithm>
#include <cmath>

namespace zv::analytics::crypto {

namespace {

bool usable(const LiquidationRecord& r) {
    return (r.side == "SELL" || r.side == "BUY") && std::isfinite(r.usd_value) && r.usd_value >= 0;
}

}  // namespace

void LiquidationLedger::add_streamed(LiquidationRecord record, std::int64_t now_ms) {
    // The value is computed before usable runs, so a non-finite or negative product is dropped
    // along with any side other than SELL or BUY.
    record.usd_value = record.price * record.quantity;
    if (!usable(record)) return;
    streamed_.push_back(std::move(record));
    last_updated_ = now_ms;
    forget_before(now_ms - day_ms);
}

void LiquidationLedger::seed(std::vector<LiquidationRecord> records, std::int64_t covered_until_ms,
                             std::int64_t now_ms) {
    std::erase_if(records, [](const LiquidationRecord& r) { return !usable(r); });
    seeded_ = std::move(records);
    // std::max keeps coverage from moving backwards: a seed covering up to 1000 that arrives after
    // one covering up to 2000 leaves covered_until_ at 2000.
    covered_until_ = std::max(covered_until_, covered_until_ms);
    last_updated_ = now_ms;
    forget_before(now_ms - day_ms);
}

// Resetting to a default ledger also returns covered_until_ and last_updated_ to 0.
void LiquidationLedger::clear() { *this = LiquidationLedger{}; }

void LiquidationLedger::forget_before(std::int64_t cutoff) {
    // Streamed records are kept for the recent list even when covered by a seed; beyond a day
    // (or a bounded count) they matter to nothing shown.
    std::erase_if(streamed_, [cutoff](const LiquidationRecord& r) { return r.time <= cutoff; });
    constexpr std::size_t max_streamed = 20'000;
    // Records are appended in arrival order, so erasing from the front drops the earliest
    // arrivals: with 20,005 records the first 5 go.
    if (streamed_.size() > max_streamed)
        streamed_.erase(streamed_.begin(), streamed_.begin() + static_cast<std::ptrdiff_t>(streamed_.size() - max_streamed));
}

LiquidationState LiquidationLedger::state(std::int64_t now_ms) const {
    LiquidationState s;
    s.last_updated = last_updated_;
    const std::int64_t cutoff = now_ms - day_ms;
    auto count = [&](const LiquidationRecord& r) {
        // A record at exactly now_ms - day_ms falls outside the window, the same boundary
        // forget_before uses.
        if (r.time <= cutoff) return;
        (r.side == "SELL" ? s.long_24h : s.short_24h) += r.usd_value;
    };
    for (const auto& r : seeded_) count(r);
    // Only streamed records after covered_until_ count, since earlier ones are already in the
    // seed's totals.
    for (const auto& r : streamed_)
        if (r.time > covered_until_) count(r);
    s.total_24h = s.long_24h + s.short_24h;

    std::vector<const LiquidationRecord*> all;
    all.reserve(seeded_.size() + streamed_.size());
    // Streamed records go in ahead of seeded ones because stable_sort keeps equal times in this
    // insertion order.
    for (const auto& r : streamed_) all.push_back(&r);
    for (const auto& r : seeded_) all.push_back(&r);
    // Newest first; a streamed record before a seeded one of the same time.
    std::stable_sort(all.begin(), all.end(),
                     [](const LiquidationRecord* a, const LiquidationRecord* b) { return a->time > b->time; });
    const std::size_t n = std::min(all.size(), LiquidationState::max_recent);
    s.recent.reserve(n);
    for (std::size_t i = 0; i < n; ++i) s.recent.push_back(*all[i]);
    return s;
}

}  // namespace zv::analytics::crypto
