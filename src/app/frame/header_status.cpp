/*
 * Decides where market figures come from and how the header badges read them, and holds the header
 * status that views subscribe to. The free functions turn figures, a backend's statement and a
 * score into a source, a label and a tone. HeaderStatus keeps the score, regime, dormant flag and
 * source, and each setter calls the listeners only when its stored value really differs, so
 * setting the same values again re-renders nothing.
 */
#include "app/frame/header_status.hpp"

#include "app/data/macro_score.hpp"
#include "base/json_fields.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace zv::app {

bool marked_demo(const boost::json::value& figures) {
    // Either mark is enough on its own to make the figures demo.
    return base::json_text(figures, "source") == "demo" || base::json_bool(figures, "isDemo") == true;
}

MarketSource source_of(const boost::json::value& figures, MarketSource backend) {
    return marked_demo(figures) ? MarketSource::demo : backend;
}

MarketSource stated_market_source(const std::optional<std::string>& stated) {
    // An empty optional compares unequal to "demo", so a backend that states nothing, or states
    // any other text, counts as vendor.
    return stated == "demo" ? MarketSource::demo : MarketSource::vendor;
}

std::string_view data_status_label(MarketSource source, std::string_view data_status) {
    if (source == MarketSource::demo) return "DEMO";
    // Only the exact text "live" reads LIVE; an empty or unknown status reads DELAYED.
    return data_status == "live" ? "LIVE" : "DELAYED";
}

std::string_view macro_score_tone(std::optional<double> score) {
    if (!score) return "neutral";
    // The badge shows the whole number; its colour follows that number.
    return macro_band_name(macro_badge_band(static_cast<int>(std::lround(*score))));
}

HeaderStatus::HeaderStatus() = default;
HeaderStatus::~HeaderStatus() = default;

void HeaderStatus::set_macro_score(std::optional<double> score, std::string regime) {
    // Score and regime are compared together, so a change in either alone still notifies; two
    // empty scores compare equal.
    if (score == macro_score_ && regime == regime_) return;
    macro_score_ = score;
    regime_ = std::move(regime);
    changed();
}

void HeaderStatus::set_dormant(bool dormant) {
    if (dormant == dormant_) return;
    dormant_ = dormant;
    changed();
}

void HeaderStatus::set_market_source(MarketSource source) {
    if (source == source_) return;
    source_ = source;
    changed();
}

// Every setter ends here, and only after its field has been stored, so listeners always read the
// new values.
void HeaderStatus::changed() { listeners_.notify(); }

base::Subscription HeaderStatus::on_change(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

}  // namespace zv::app
