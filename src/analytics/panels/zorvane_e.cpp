/*
 * Builds the sessions panel from the candle volumes and the UTC time of day. A fixed table of
 * three sessions supplies each row's names, hours, colours and volume weight. active_session walks
 * that table in order to find the session holding the current minute. zorvane_e fills one row per
 * table entry, scaling both the mean of the recent volumes and the latest volume by the row's
 * weight.
 */
#include "analytics/panels/detail/builders.hpp"
#include "analytics/panels/panels.hpp"

#include <algorithm>
#include <array>

namespace zv::analytics {

namespace {

// The last 20 candles feed the average, or every candle when there are fewer.
constexpr std::size_t session_window = 20;
constexpr int minutes_per_day = 24 * 60;

struct SessionHours {
    Session session;
    std::string_view name;
    std::string_view label;
    std::string_view start_text;
    std::string_view end_text;
    int start;  // minutes after midnight UTC
    int end;
    Tone tone;
    SessionShape shape;
    std::string_view glyph;
    double volume_weight;
};

constexpr int at(int hour, int minute) { return hour * 60 + minute; }

// In table order; the first session that matches a time wins.
constexpr std::array<SessionHours, 3> sessions{{
    {Session::asia, "ASIA", "Asia Session", "23:30", "05:00", at(23, 30), at(5, 0), Tone::cyan, SessionShape::square,
     "■", 0.7},
    {Session::europe, "EUROPE", "Europe Session", "05:00", "16:30", at(5, 0), at(16, 30), Tone::green,
     SessionShape::triangle, "▲", 1.0},
    {Session::north_america, "NA", "North America Session", "11:30", "18:00", at(11, 30), at(18, 0), Tone::purple,
     SessionShape::circle, "●", 1.3},
}};

// Both ends count: Asia, minutes 1410 to 300, holds 1410 through 1439 and 0 through 300.
bool contains(const SessionHours& s, int m) {
    // A session that starts later than it ends runs across midnight.
    if (s.start > s.end) return m >= s.start || m <= s.end;
    return s.start <= m && m <= s.end;
}

}  // namespace

// Earlier rows win on overlaps. So 05:00 reads Asia, 11:30 to 16:30 reads Europe, North America
// shows only from 16:31 to 18:00, and 18:01 to 23:29 gives none.
std::optional<Session> active_session(int utc_minute_of_day) {
    for (const SessionHours& s : sessions) {
        if (contains(s, utc_minute_of_day)) return s.session;
    }
    return std::nullopt;
}

// The largest unit the value reaches wins: 1234567 gives "1.23M" and 999 gives "999".
std::string format_volume(double volume) {
    if (volume >= 1e9) return fixed_text(volume / 1e9, 2) + "B";
    if (volume >= 1e6) return fixed_text(volume / 1e6, 2) + "M";
    if (volume >= 1e3) return fixed_text(volume / 1e3, 2) + "K";
    return fixed_text(volume, 0);
}

EPanel zorvane_e(const PanelState& state, const LiveInputs& inputs, std::chrono::sys_seconds now) {
    EPanel panel;
    panel.badge = detail::badge_if(inputs.viewer.signed_in);
    // 1. Mean volume of the last 20 candles and the volume of the last one.
    const auto candles = state.series().candles();
    double avg = 0;
    double latest = 0;
    if (!candles.empty()) {
        const auto window = candles.last(std::min(session_window, candles.size()));
        double sum = 0;
        for (const Candle& c : window) sum += c.volume;
        avg = sum / static_cast<double>(window.size());
        latest = window.back().volume;
    }
    // 2. The session active now, by the UTC time of day.
    const auto since_midnight = now - std::chrono::floor<std::chrono::days>(now);
    const int minute =
        static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count()) % minutes_per_day;
    panel.active = active_session(minute);
    // 3. Each session's share of the volume, weighted by how busy it is.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const SessionHours& s = sessions[i];
        SessionRow& row = panel.rows[i];
        row.session = s.session;
        row.name = s.name;
        row.label = s.label;
        row.start = s.start_text;
        row.end = s.end_text;
        row.tone = s.tone;
        row.shape = s.shape;
        row.glyph = s.glyph;
        // The weight cancels in the change and the bar width, so those match across all three
        // rows. Example: a mean of 1,000,000 and a latest of 1,500,000 give Europe (weight 1.0)
        // 333,333 and 500,000, a change of 50 and a bar of 75.
        row.avg_volume = avg * s.volume_weight / 3;
        row.volume = latest * s.volume_weight / 3;
        row.change = row.avg_volume > 0 ? (row.volume - row.avg_volume) / row.avg_volume * 100 : 0;
        row.direction = row.change > 0   ? ChangeDirection::up
                        : row.change < 0 ? ChangeDirection::down
                                         : ChangeDirection::flat;
        // The bar reads 50 at the average volume and is full from twice the average. With no
        // candles the volume, change and bar all stay 0.
        row.bar_width = row.avg_volume > 0 ? std::min(100.0, row.volume / row.avg_volume * 50) : 0;
        row.active = panel.active == s.session;
    }
    panel.footer_lead = "Market Sessions:";
    panel.footer_intro = " Shows trading activity across global markets.";
    if (panel.active) {
        // Indexing by the enum needs Session's order to match the table's: asia, europe,
        // north_america.
        const SessionHours& s = sessions[static_cast<std::size_t>(*panel.active)];
        panel.footer_status = "Currently in " + std::string(s.label) + " trading hours.";
        panel.footer_tone = s.tone;
    } else {
        panel.footer_status = " Markets are currently closed or in transition.";
        panel.footer_tone = Tone::muted;
    }
    return panel;
}

}  // namespace zv::analytics
