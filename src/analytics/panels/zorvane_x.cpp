/*
 * Computes the Bollinger band panel. build_bands runs over the history and stores one chart point
 * per recent bar, each scored against the bands of the window ending at that bar. band_reading
 * computes the current bands, with the live price replacing the oldest close when it applies, and
 * scores the price against the last close. zorvane_x turns that reading into tiles and signal
 * tiles and adds a live point to the stored chart tail.
 */
#include "analytics/panels/detail/builders.hpp"
#include "analytics/panels/panels.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zv::analytics {

namespace {

constexpr std::size_t x_min_candles = 20;
constexpr std::size_t signal_min_candles = 21;
constexpr std::size_t band_window = bollinger_period;
constexpr double volatility_bar_scale = 3;

// Bands over the closes of candles[end - 20, end), or the last 19 of them and `appended`.
Bands bands_ending(std::span<const Candle> candles, std::size_t end, std::optional<double> appended) {
    std::array<double, band_window> closes{};
    const std::size_t wanted = appended ? band_window - 1 : band_window;
    std::size_t count = 0;
    for (std::size_t i = end - wanted; i < end; ++i) closes[count++] = candles[i].close_price;
    if (appended) closes[count++] = *appended;
    return bollinger({closes.data(), count});
}

}  // namespace

namespace detail {

void build_bands(PanelData& data) {
    const auto candles = data.series.candles();
    const std::size_t n = candles.size();
    if (n < x_min_candles) return;
    // Each charted bar against its own bands; signals compare the bar's close with the
    // close before it.
    const std::size_t first = std::max(band_window - 1, n > chart_points ? n - chart_points : 0);
    data.band_chart.reserve(n - first);
    for (std::size_t i = first; i < n; ++i) {
        const Bands b = bands_ending(candles, i + 1, std::nullopt);
        const double price = candles[i].close_price;
        const double prev = candles[i - 1].close_price;
        BandChartPoint p{
            .date = candles[i].date, .price = price, .upper = b.upper, .middle = b.basis, .lower = b.lower};
        // A close dropping through the lower band is a buy, and one climbing back above it is a
        // heavy buy; the upper band mirrors these as sell and heavy sell. All six tests use this
        // bar's bands, including for the previous close.
        if (prev >= b.lower && price < b.lower) p.buy_signal = price;
        if (prev <= b.upper && price > b.upper) p.sell_signal = price;
        if (prev <= b.lower && price > b.lower) p.heavy_buy_signal = price;
        if (prev >= b.upper && price < b.upper) p.heavy_sell_signal = price;
        if (prev <= b.basis && price > b.basis) p.cross_above_signal = price;
        if (prev >= b.basis && price < b.basis) p.cross_below_signal = price;
        data.band_chart.push_back(p);
    }
}

}  // namespace detail

BandReading band_reading(const PanelState& state, std::optional<double> price) {
    const CandleSeries& series = state.series();
    const auto candles = series.candles();
    const std::size_t n = candles.size();
    const auto p = usable_price(price);
    BandReading r;
    // 1. Current bands: the live price takes the place of the oldest close.
    Bands current;
    // When the price is unusable or within 0.01 of the last close, the bands come from the last
    // band_window closes alone.
    if (n >= x_min_candles) current = bands_ending(candles, n, live_price_applies(series, price) ? p : std::nullopt);
    // 2. Band values and signals need 21 candles and a price; E is the last close.
    if (n >= signal_min_candles && p) {
        r.upper_band = current.upper;
        r.basis = current.basis;
        r.lower_band = current.lower;
        const double e = candles[n - 1].close_price;
        const double q = *p;
        r.buy_signal = e >= current.lower && q < current.lower;
        r.sell_signal = e <= current.upper && q > current.upper;
        // E sitting exactly on a band fires whichever side Q moves to: E at the lower band with Q
        // below it is a buy, and with Q above it a heavy buy.
        r.heavy_buy_signal = e <= current.lower && q > current.lower;
        r.heavy_sell_signal = e >= current.upper && q < current.upper;
        r.cross_above_signal = e <= current.basis && q > current.basis;
        r.cross_below_signal = e >= current.basis && q < current.basis;
    }
    // 3. Where the price stands against the bands shown.
    if (!p)
        r.position_label = "No Data", r.position_tone = Tone::muted;
    else if (*p > r.upper_band)
        r.position_label = "Above Upper Band", r.position_tone = Tone::red;
    else if (*p < r.lower_band)
        r.position_label = "Below Lower Band", r.position_tone = Tone::green;
    else if (*p > r.basis)
        r.position_label = "Above Middle Band", r.position_tone = Tone::blue;
    else if (*p < r.basis)
        r.position_label = "Below Middle Band", r.position_tone = Tone::orange;
    else
        r.position_label = "At Middle Band", r.position_tone = Tone::muted;
    // 4. Band width in percent of the basis, and the price's position between the bands.
    //    Coinciding bands (equal closes) have no inside: the position reads the middle.
    if (r.upper_band == 0 || r.lower_band == 0 || r.basis == 0) {
        r.band_width = 0;
        r.band_width_text = std::string(1, '0');  // (not = "0": a false -Wrestrict in GCC 12)
    } else {
        // Example: upper 110, lower 90 and basis 100 give a width of 20 and the text "20.00".
        // zorvane_x then draws a volatility bar of 60.
        r.band_width = (r.upper_band - r.lower_band) / r.basis * 100;
        r.band_width_text = fixed_text(r.band_width, 2);
    }
    // A price of 105 between those bands sits at 75; a price beyond a band clamps to 0 or 100.
    if (p && r.upper_band != 0 && r.lower_band != 0 && r.upper_band != r.lower_band)
        r.band_position = clamp((*p - r.lower_band) / (r.upper_band - r.lower_band) * 100, 0, 100);
    // Above 80 reads red and below 20 green, so the default 50 kept for coinciding bands or no
    // price reads primary.
    r.band_position_tone = r.band_position > 80 ? Tone::red : r.band_position < 20 ? Tone::green : Tone::primary;
    return r;
}

XPanel zorvane_x(const PanelState& state, const LiveInputs& inputs) {
    const detail::PanelData& data = state.data();
    XPanel panel;
    panel.badge = detail::band_and_regime_badge(inputs);
    panel.ready = data.series.size() >= x_min_candles;
    // Below 20 candles the panel carries only its badge: no reading, no signal tiles and no
    // no-signals text.
    if (!panel.ready) return panel;
    panel.reading = band_reading(state, inputs.price);
    const BandReading& r = panel.reading;
    panel.volatility_bar = std::min(100.0, r.band_width * volatility_bar_scale);
    panel.price = usable_price(inputs.price);
    // "(Live)" needs a live feed quote and a usable price, whether or not the viewer is signed in.
    panel.price_live = inputs.viewer.quote_live && panel.price.has_value();

    // Signal tiles come in a fixed order: heavy signals first, then buy and sell, then the
    // middle-band crosses.
    if (r.heavy_buy_signal) panel.signals.push_back({"Heavy Buy", "Above lower band", Tone::bright_green, true});
    if (r.heavy_sell_signal) panel.signals.push_back({"Heavy Sell", "Below upper band", Tone::dark_red, true});
    if (r.buy_signal) panel.signals.push_back({"Buy Signal", "Below lower band", Tone::green, false});
    if (r.sell_signal) panel.signals.push_back({"Sell Signal", "Above upper band", Tone::red, false});
    if (r.cross_above_signal) panel.signals.push_back({"Cross Above", "Middle band crossover", Tone::blue, false});
    if (r.cross_below_signal) panel.signals.push_back({"Cross Below", "Middle band crossunder", Tone::orange, false});
    if (panel.signals.empty()) panel.no_signals_text = "No active signals - price within normal bands";

    std::optional<BandChartPoint> live;
    // live_price_applies holds only for a usable price, so panel.price has a value here. The live
    // point takes the last candle's date and bands over the last band_window - 1 closes plus that
    // price.
    if (live_price_applies(data.series, inputs.price)) {
        const auto candles = data.series.candles();
        const Bands b = bands_ending(candles, candles.size(), *panel.price);
        live = BandChartPoint{.date = candles.back().date,
                              .now = true,
                              .price = *panel.price,
                              .upper = b.upper,
                              .middle = b.basis,
                              .lower = b.lower};
    }
    panel.chart = detail::chart_tail(data.band_chart, live);
    return panel;
}

}  // namespace zv::analytics
