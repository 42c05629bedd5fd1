// The options page's sample data, generated on the device from the ticker symbol and a
// random source (no market data is fetched for the flow and chain): the ticker bar's
// entries and sparklines, the unusual activity, the chain, the options metrics, the
// volume flow, the max-pain rows and the expiration list. The generated sets live in the
// query cache like fetched data, under their own keys and schedules, so the panels share
// them and draw them again when they go stale.
//
//   base::SeededRandom rng(7);
//   std::vector<ChainRow> rows = generate_chain("SPY", rng);        // strikes 275..425
//   auto q = cache.observe(options_chain_query("SPY", exp, random), on_change);
//   auto rows = chain_from_json(q->state().data);
#pragma once

#include "app/data/query_cache.hpp"
#include "base/clock.hpp"

#include <boost/json/fwd.hpp>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {
class Random;
}

namespace zv::app::options {

/// One card of the ticker bar. The sparkline's noise is drawn once, with the entry.
struct TickerEntry {
    std::string symbol;
    double price = 0;
    double change = 0;
    double change_percent = 0;
    std::vector<double> sparkline;  ///< 12 heights, 0 at the top of a 24-high box
};

/// The bar's two fixed entries, SPY (active) and QQQ.
[[nodiscard]] std::vector<TickerEntry> initial_tickers(base::Random& random);
/// A new entry for `symbol` (upper case): prices derived from the symbol's seed, jittered.
[[nodiscard]] TickerEntry make_ticker_entry(std::string symbol, base::Random& random);
/// Twelve sparkline heights: a rising line for a change of zero or more, else a falling one.
[[nodiscard]] std::vector<double> make_sparkline(double change, base::Random& random);

struct FlowTrade {
    std::string id;  ///< symbol, "-", index
    std::string ticker;
    std::string expiration;  ///< YYYY-MM-DD
    double strike = 0;
    std::string type;  ///< "call" or "put"
    std::string side;  ///< "bid", "ask" or "mid"
    std::int64_t size = 0;
    std::int64_t open_interest = 0;
    double premium = 0;
    std::string sentiment;  ///< "bullish", "bearish" or "neutral"
    bool is_sweep = false;
    std::string timestamp;  ///< ISO date-time, UTC
};

struct OptionQuote {
    double bid = 0;
    double ask = 0;
    std::int64_t volume = 0;
    double delta = 0;
    double gamma = 0;
    double theta = 0;
    double iv = 0;  ///< fraction
    bool itm = false;
};

struct ChainRow {
    double strike = 0;
    OptionQuote call;
    OptionQuote put;
};

struct OptionsMetrics {
    double put_call_ratio = 1;
    double iv_rank = 0;
    double expected_move = 0;
    double expected_move_percent = 0;
    int days_to_expiry = 0;
    double atm_strike = 0;
    double current_price = 0;
};

struct MaxPainRow {
    double strike = 0;
    double call_pain = 0;
    double put_pain = 0;
    double total_pain = 0;
};

struct VolumeFlowPoint {
    std::string time;  ///< H:MM
    std::int64_t call_volume = 0;
    std::int64_t put_volume = 0;
    double call_premium = 0;
    double put_premium = 0;
    double price = 0;
};

/// The expiration list: the same eight dates for every symbol.
[[nodiscard]] std::vector<std::string> expirations();

/// 25 trades per symbol, newest first within each symbol, the symbols joined in order.
[[nodiscard]] std::vector<FlowTrade> generate_flow(std::span<const std::string> symbols, base::Random& random,
                                                   base::WallTime now);
/// 31 strikes, ATM - 75 to ATM + 75. Every ask is its bid plus a drawn spread of 0.05 or more.
[[nodiscard]] std::vector<ChainRow> generate_chain(std::string_view symbol, base::Random& random);
[[nodiscard]] OptionsMetrics generate_metrics(std::string_view symbol, base::Random& random);
/// 26 points, one per quarter hour from 9:30.
[[nodiscard]] std::vector<VolumeFlowPoint> generate_volume_flow(std::string_view symbol, base::Random& random);
/// 21 strikes, ATM - 50 to ATM + 50.
[[nodiscard]] std::vector<MaxPainRow> generate_max_pain(std::string_view symbol, base::Random& random);

// --- The cached form (field names as the records are named on the page) ---
[[nodiscard]] boost::json::value to_json(std::span<const FlowTrade> trades);
[[nodiscard]] boost::json::value to_json(std::span<const ChainRow> rows);
[[nodiscard]] boost::json::value to_json(const OptionsMetrics& metrics);
[[nodiscard]] boost::json::value to_json(std::span<const VolumeFlowPoint> points);
[[nodiscard]] boost::json::value to_json(std::span<const MaxPainRow> rows);
[[nodiscard]] std::vector<FlowTrade> flow_from_json(const boost::json::value& v);
[[nodiscard]] std::vector<ChainRow> chain_from_json(const boost::json::value& v);
[[nodiscard]] std::optional<OptionsMetrics> metrics_from_json(const boost::json::value& v);
[[nodiscard]] std::vector<VolumeFlowPoint> volume_flow_from_json(const boost::json::value& v);
[[nodiscard]] std::vector<MaxPainRow> max_pain_from_json(const boost::json::value& v);
[[nodiscard]] std::vector<std::string> expirations_from_json(const boost::json::value& v);

// --- The queries (the random source and clock must outlive the cache's use of them) ---
inline constexpr base::Millis flow_fresh_for{30'000};
inline constexpr base::Millis flow_refresh_every{60'000};
inline constexpr base::Millis chain_fresh_for{30'000};
inline constexpr base::Millis metrics_fresh_for{30'000};
inline constexpr base::Millis volume_flow_fresh_for{30'000};
inline constexpr base::Millis max_pain_fresh_for{60'000};
inline constexpr base::Millis expirations_fresh_for{300'000};

/// "options-flow" and the bar's symbols; drawn again every 60 s while `refresh` is set.
[[nodiscard]] QueryOptions options_flow_query(std::vector<std::string> symbols, bool refresh, base::Random& random,
                                              base::Clock& clock);
/// "options-chain", symbol, expiration; the expiration only names the set.
[[nodiscard]] QueryOptions options_chain_query(const std::string& symbol, const std::string& expiration,
                                               base::Random& random);
[[nodiscard]] QueryOptions options_metrics_query(const std::string& symbol, base::Random& random);
[[nodiscard]] QueryOptions options_volume_flow_query(const std::string& symbol, base::Random& random);
[[nodiscard]] QueryOptions max_pain_query(const std::string& symbol, const std::string& expiration,
                                          base::Random& random);
[[nodiscard]] QueryOptions expirations_query(const std::string& symbol);

}  // namespace zv::app::options
