// What the header's status badges read, and the one place that says they changed. The
// macro score, the regime and the Activity manager's dormant flag are set by the services
// that compute them; open views subscribe and re-render their badges when told.
//
//   header_status.set_macro_score(62);           // the header shows "Macro 62" in yellow
//   header_status.set_dormant(true);             // "DORMANT"
//   auto sub = header_status.on_change([&] { view.refresh("frame-status"); });
#pragma once

#include "app/backend_client.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::app {

/// Where the market data on screen comes from.
enum class MarketSource { demo, vendor };

/// The one rule for what figures are: demo when they say so (the demo market marks its
/// answers and records `"source": "demo"` or `"isDemo": true`); figures without a mark take
/// what their backend stated for its market (`backend`).
[[nodiscard]] bool marked_demo(const boost::json::value& figures);
[[nodiscard]] MarketSource source_of(const boost::json::value& figures, MarketSource backend);
/// A backend's statement of its market: "demo" is demo; a backend that states nothing (a hosted
/// project) answers from the vendors.
[[nodiscard]] MarketSource stated_market_source(const std::optional<std::string>& stated);

/// The label of the "Data" badges. Demo data is never called live: it reads "DEMO"; data
/// from the vendors reads "LIVE" or "DELAYED" after the application state's data_status.
[[nodiscard]] std::string_view data_status_label(MarketSource source, std::string_view data_status);

/// Colour of the "Macro" badge: "green" at 70 and above, "yellow" 50-69, "amber" 30-49,
/// "red" below 30, "neutral" while there is no score.
[[nodiscard]] std::string_view macro_score_tone(std::optional<double> score);

class HeaderStatus {
public:
    HeaderStatus();
    ~HeaderStatus();
    HeaderStatus(const HeaderStatus&) = delete;
    HeaderStatus& operator=(const HeaderStatus&) = delete;

    /// The composite macro score (0-100); absent while it loads.
    [[nodiscard]] std::optional<double> macro_score() const { return macro_score_; }
    /// The regime text the macro score gives ("Risk-On", "Caution", ...); empty while unknown.
    [[nodiscard]] const std::string& regime() const { return regime_; }
    /// True while the Activity manager is dormant.
    [[nodiscard]] bool dormant() const { return dormant_; }
    [[nodiscard]] MarketSource market_source() const { return source_; }

    void set_macro_score(std::optional<double> score, std::string regime = {});
    void set_dormant(bool dormant);
    void set_market_source(MarketSource source);

    /// Called after each change; removed when the handle goes.
    [[nodiscard]] base::Subscription on_change(std::function<void()> fn);

private:
    void changed();

    std::optional<double> macro_score_;
    std::string regime_;
    bool dormant_ = false;
    // Until the backend states its market, figures are taken for demo ones: nothing simulated
    // may read live, and a real market only starts reading LIVE a moment late.
    MarketSource source_ = MarketSource::demo;
    base::Listeners<> listeners_;
};

}  // namespace zv::app
