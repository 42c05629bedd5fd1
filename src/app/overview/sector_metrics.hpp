// The sector loader: the market's sectors from fetch-sector-metrics, kept fresh by the
// server's "sector_update" broadcasts on "market_metrics:sectors". Read by the daily brief's
// Sector Rotation panel and the indexes page's sector flow. Every sector, fetched or
// broadcast, goes through read_sector(), so a field the sender left out reads as its default
// and never as NaN.
//
//   auto sectors = use_sector_metrics(view, [&] { view.refresh("sectors"); });
//   const auto& s = sectors->state();
//   if (!s.loading) render(s.sectors, analytics::overview::sector_flow(s.sectors));
#pragma once

#include "analytics/overview/sectors.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

class DataServices;
class RealtimeChannel;
class View;

/// The channel and event the server publishes sector updates on.
inline constexpr std::string_view sector_channel = "market_metrics:sectors";
inline constexpr std::string_view sector_event = "sector_update";

/// One sector record with the defaults: name "Unknown" when missing, counts and volumes 0,
/// changes rounded to 2 decimals and 0 when missing or no number, leaders and laggards the
/// texts of their lists (empty when missing).
[[nodiscard]] analytics::overview::SectorMetric read_sector(const boost::json::value& v);
/// Every object of a list through read_sector(); anything else gives no sectors.
[[nodiscard]] std::vector<analytics::overview::SectorMetric> read_sectors(const boost::json::value& list);

struct SectorMetricsState {
    std::vector<analytics::overview::SectorMetric> sectors;
    bool loading = true;
    bool is_live = true;  ///< the answer's `isLive` (true when absent)
    bool is_pro = false;
    bool demo = false;                         ///< the figures are the demo market's
    bool connected = false;                    ///< the channel is subscribed
    std::string last_updated;                  ///< the answer's `lastUpdated`, or the last broadcast's `timestamp`
    std::optional<base::WallTime> updated_at;  ///< when the sectors last changed here
    std::optional<std::string> error;
};

class SectorMetricsLoader : public std::enable_shared_from_this<SectorMetricsLoader> {
public:
    [[nodiscard]] static std::shared_ptr<SectorMetricsLoader> create(DataServices& data,
                                                                     std::function<void()> on_change);
    ~SectorMetricsLoader();
    SectorMetricsLoader(const SectorMetricsLoader&) = delete;
    SectorMetricsLoader& operator=(const SectorMetricsLoader&) = delete;

    /// Fetches once and holds the channel while the page is visible and awake; the channel is
    /// dropped when the page hides or the front end turns dormant, and made again after.
    void start();
    void stop();
    /// Fetches again now.
    void refresh();
    /// Takes a "sector_update" payload (as the channel does).
    void take_broadcast(const boost::json::value& payload);

    [[nodiscard]] const SectorMetricsState& state() const { return state_; }
    /// Whether the channel is held (for tests).
    [[nodiscard]] bool has_channel() const { return channel_ != nullptr; }

private:
    SectorMetricsLoader(DataServices& data, std::function<void()> on_change);
    void fetch();
    void follow();
    void subscribe();
    void unsubscribe();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    SectorMetricsState state_;
    bool started_ = false;
    std::uint64_t sequence_ = 0;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription dormant_;
    base::Subscription visibility_;
};

/// A loader for the view's life; `on_change` runs on every change (possibly before this returns).
[[nodiscard]] std::shared_ptr<SectorMetricsLoader> use_sector_metrics(View& view, std::function<void()> on_change);

}  // namespace zv::app
