// The market structure loader: one symbol's pre-market structure from fetch-pre-market-data,
// once on appearance and then every 2000 ms while the front end is awake. A tick while a call
// is still out is skipped, and an answer older than the one shown is dropped. A failed poll
// keeps the last good structure; the fixed sample structure (marked sample) is shown only
// while nothing real was ever loaded. Levels the answer left out are derived from the price
// and marked derived.
//
//   auto structure = use_market_structure(view, "SPY", [&] { view.refresh("pre-market"); });
//   if (const auto& s = structure->state().structure) render(*s);
#pragma once

#include "analytics/overview/pre_market.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::app {

class DataServices;
class View;

struct MarketStructureState {
    std::optional<analytics::overview::MarketStructure> structure;
    bool loading = true;
    bool demo = false;  ///< the structure shown is the demo market's
    std::optional<std::string> error;
};

/// The structure of an answer, or none when it has no current price. `last_update` is the
/// local time text to stamp it with.
[[nodiscard]] std::optional<analytics::overview::MarketStructure> read_market_structure(
    const boost::json::value& answer, const std::string& requested, std::string last_update);

class MarketStructureLoader : public std::enable_shared_from_this<MarketStructureLoader> {
public:
    /// `local_time` gives the local "HH:MM" of now (the page's zone).
    [[nodiscard]] static std::shared_ptr<MarketStructureLoader> create(DataServices& data, std::string symbol,
                                                                       std::function<std::string()> local_time,
                                                                       std::function<void()> on_change);
    ~MarketStructureLoader();
    MarketStructureLoader(const MarketStructureLoader&) = delete;
    MarketStructureLoader& operator=(const MarketStructureLoader&) = delete;

    void start();
    void stop();
    /// Loads now, unless a call is already out.
    void refresh();

    [[nodiscard]] const MarketStructureState& state() const { return state_; }
    [[nodiscard]] const std::string& symbol() const { return symbol_; }
    [[nodiscard]] bool polling() const { return poll_.active(); }
    [[nodiscard]] bool in_flight() const { return in_flight_; }
    /// Calls made so far (for tests).
    [[nodiscard]] int calls() const { return calls_; }

private:
    MarketStructureLoader(DataServices& data, std::string symbol, std::function<std::string()> local_time,
                          std::function<void()> on_change);
    void wake();
    void load();
    void failed(const std::string& log_line);
    void changed();

    DataServices& data_;
    std::string symbol_;
    std::function<std::string()> local_time_;
    std::function<void()> on_change_;
    MarketStructureState state_;
    bool started_ = false;
    bool in_flight_ = false;
    bool ever_loaded_ = false;
    int calls_ = 0;
    std::string shown_stamp_;  ///< the server's stamp of the structure shown
    std::uint64_t sequence_ = 0;
    base::Timer poll_;
    base::Subscription dormant_;
};

[[nodiscard]] std::shared_ptr<MarketStructureLoader> use_market_structure(View& view, std::string symbol,
                                                                          std::function<void()> on_change);

}  // namespace zv::app
