/*
 * Derives the bitcoin cards' readings from values passed in and from one compile-time table of
 * cycle events. The liquidation functions turn a state or a list of records into ratios, a risk
 * score and 24 hourly rows. All cycle functions go back to that table: dates_of pulls one kind's
 * dates in sorted order, to_first_after and consecutive pair them into durations, cycle_prediction
 * averages those, enrich_weekly flags weeks near an event, and cycle_status weighs the last week
 * against the prediction. Nothing is cached between calls; each call recomputes from the table,
 * and the Fear & Greed and news functions map figures to fixed bands.
 */
#include "analytics/crypto/bitcoin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace zv::analytics::crypto {

using namespace std::chrono;

namespace {

// Must be constexpr because the event table below is built with it at compile time.
constexpr Date ymd(int y, unsigned m, unsigned d) { return Date{year{y} / month{m} / day{d}}; }

// Rounds to one decimal with halves going away from zero, e.g. 1.25 becomes 12.5, then 13, then
// 1.3.
double round1(double v) { return std::round(v * 10.0) / 10.0; }

// Kinds are interleaved here rather than in date order, so every reader goes through dates_of,
// which sorts; price is filled only for tops and bottoms, block only for halvings.
constexpr std::array<CycleEvent, 13> events{{
    {CycleEventKind::top, ymd(2013, 12, 1), "Cycle Top 2013", 1163, 0},
    {CycleEventKind::top, ymd(2017, 12, 17), "Cycle Top 2017", 19783, 0},
    {CycleEventKind::top, ymd(2021, 11, 10), "Cycle Top 2021", 69000, 0},
    {CycleEventKind::bottom, ymd(2015, 1, 14), "Cycle Bottom 2015", 152, 0},
    {CycleEventKind::bottom, ymd(2018, 12, 15), "Cycle Bottom 2018", 3122, 0},
    {CycleEventKind::bottom, ymd(2022, 11, 21), "Cycle Bottom 2022", 15476, 0},
    {CycleEventKind::halving, ymd(2012, 11, 28), "Halving 2012", 0, 210000},
    {CycleEventKind::halving, ymd(2016, 7, 9), "Halving 2016", 0, 420000},
    {CycleEventKind::halving, ymd(2020, 5, 11), "Halving 2020", 0, 630000},
    {CycleEventKind::halving, ymd(2024, 4, 20), "Halving 2024", 0, 840000},
    {CycleEventKind::ma_reclaim, ymd(2015, 10, 25), "50W MA Reclaim", 0, 0},
    {CycleEventKind::ma_reclaim, ymd(2019, 4, 2), "50W MA Reclaim", 0, 0},
    {CycleEventKind::ma_reclaim, ymd(2023, 1, 15), "50W MA Reclaim", 0, 0},
}};

constexpr Date predicted_top = ymd(2025, 10, 6);
// The first row that can get a computed mean is index 49, the fiftieth week.
constexpr int moving_average_weeks = 50;
// The test is strictly less than seven days, so an event on a Wednesday flags both the Sunday
// three days before and the one four days after, while an event on a Sunday flags only that week.
constexpr auto event_window = days{7};

// The sort is what lets to_first_after binary-search `to` and lets callers take back() as the
// latest date of a kind.
std::vector<Date> dates_of(CycleEventKind kind) {
    std::vector<Date> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e.date);
    std::sort(out.begin(), out.end());
    return out;
}

std::string year_text(Date d) { return std::to_string(static_cast<int>(year_month_day{d}.year())); }

CycleDuration duration(Date from, Date to) {
    // For example 2017-12-17 to 2018-12-15 gives 363 days and the label "2017→2018".
    return {.from = from, .to = to, .days = days_between(from, to), .label = year_text(from) + "→" + year_text(to)};
}

// Each date of `from` to the first date of `to` after it; none when there is no later one.
std::vector<CycleDuration> to_first_after(const std::vector<Date>& from, const std::vector<Date>& to) {
    std::vector<CycleDuration> out;
    for (Date f : from) {
        // upper_bound needs `to` sorted and returns the first date strictly after f, so a date
        // equal to f is never paired.
        const auto next = std::upper_bound(to.begin(), to.end(), f);
        if (next != to.end()) out.push_back(duration(f, *next));
    }
    return out;
}

std::vector<CycleDuration> consecutive(const std::vector<Date>& dates) {
    std::vector<CycleDuration> out;
    // n dates give n-1 spans; fewer than two dates give an empty list.
    for (std::size_t i = 1; i < dates.size(); ++i) out.push_back(duration(dates[i - 1], dates[i]));
    return out;
}

int rounded_mean_days(const std::vector<CycleDuration>& list) {
    // An empty list yields 0 instead of dividing by zero; otherwise lround sends halves away from
    // zero, so a mean of 1064.5 becomes 1065.
    if (list.empty()) return 0;
    double sum = 0;
    for (const auto& d : list) sum += d.days;
    return static_cast<int>(std::lround(sum / static_cast<double>(list.size())));
}

std::string short_month_year(Date d) {
    static constexpr std::array<std::string_view, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const year_month_day v{d};
    // month() counts from 1, hence the -1 into the zero-based names.
    return std::string(names[static_cast<unsigned>(v.month()) - 1]) + " " + year_text(d);
}

}  // namespace

// --- Liquidations ---

std::string_view pressure_name(LiquidationPressure p) {
    return p == LiquidationPressure::short_pressure ? "short_pressure" : "long_pressure";
}

std::string_view regime_name(LiquidationRegime r) {
    // Like the other name and tone switches here, the last enumerator breaks out and its name is
    // returned after the switch, so a value matching no case also gets that last name.
    switch (r) {
        case LiquidationRegime::high_risk: return "high_risk";
        case LiquidationRegime::moderate: return "moderate";
        case LiquidationRegime::low_risk: break;
    }
    return "low_risk";
}

LiquidationReading read_liquidations(const LiquidationState& state) {
    LiquidationReading r;
    // 1. The total, and each side's share of it (an empty total divides by 1).
    r.total = state.long_24h + state.short_24h;
    // Example: 30M long and 10M short give a total of 40M, long_ratio 75 and short_ratio 25; with
    // both zero, long_ratio is 0 and short_ratio 100.
    r.long_ratio = state.long_24h / (r.total == 0 ? 1.0 : r.total) * 100.0;
    r.short_ratio = 100.0 - r.long_ratio;
    // 2. The side liquidated more is under pressure.
    r.pressure = r.short_ratio > r.long_ratio ? LiquidationPressure::short_pressure : LiquidationPressure::long_pressure;
    // 3. Risk grows with the number of recent liquidations, the imbalance and the size.
    const double score = 5.0 * static_cast<double>(state.recent.size()) + 1.5 * std::abs(r.long_ratio - 50.0) +
                         r.total / 1e7;
    r.risk_score = std::clamp(score, 0.0, 100.0);
    // Both bounds are strict: a score of exactly 70 is moderate and exactly 40 is low risk.
    r.regime = r.risk_score > 70   ? LiquidationRegime::high_risk
               : r.risk_score > 40 ? LiquidationRegime::moderate
                                   : LiquidationRegime::low_risk;
    return r;
}

std::vector<HourlyLiquidationRow> hourly_liquidations(std::span<const LiquidationRecord> recent,
                                                      const LocalHourOf& local_hour) {
    // 1. One bucket per hour of day: the last 24 hours cover each hour of day once.
    std::array<double, 24> longs{}, shorts{};
    // 2. Each record goes to its local hour, in USD millions; one without a readable time
    //    counts nowhere.
    for (const auto& rec : recent) {
        // Times at or before the epoch are dropped before local_hour is called, and an empty
        // local_hour function drops every record.
        if (rec.time <= 0) continue;
        const auto hour = local_hour ? local_hour(rec.time) : std::nullopt;
        if (!hour || *hour < 0 || *hour > 23) continue;
        // A SELL record counts as a long liquidation and a BUY as a short one; any other side is
        // counted nowhere.
        if (rec.side == "SELL") longs[static_cast<std::size_t>(*hour)] += rec.usd_value / 1e6;
        else if (rec.side == "BUY") shorts[static_cast<std::size_t>(*hour)] += rec.usd_value / 1e6;
    }
    // 3. Ordered by hour of day, with running sums in that order, every value to 1 decimal.
    std::vector<HourlyLiquidationRow> rows;
    rows.reserve(24);
    double cum_long = 0, cum_short = 0;
    for (std::size_t h = 0; h < 24; ++h) {
        // The running sums add unrounded values, so a cum value can differ from adding up the
        // rounded hourly values shown above it.
        cum_long += longs[h];
        cum_short += shorts[h];
        // Hour 7 becomes "07:00"; hours 10 and up get no padding.
        std::string label = (h < 10 ? "0" : "") + std::to_string(h) + ":00";
        rows.push_back({.time = std::move(label),
                        .long_liq = round1(longs[h]),
                        .short_liq = round1(shorts[h]),
                        .cum_long = round1(cum_long),
                        .cum_short = round1(cum_short)});
    }
    return rows;
}

// --- The 4-year cycle ---

std::span<const CycleEvent> cycle_events() { return events; }

int days_between(Date from, Date to) { return static_cast<int>((to - from).count()); }

CycleDurations cycle_durations() {
    const auto tops = dates_of(CycleEventKind::top);
    const auto bottoms = dates_of(CycleEventKind::bottom);
    // From the table, top_to_bottom is 409, 363 and 376 days, bottom_to_top is 1068 and 1061 (the
    // 2022 bottom has no later top), and each consecutive list has two entries.
    return {.top_to_bottom = to_first_after(tops, bottoms),
            .bottom_to_top = to_first_after(bottoms, tops),
            .top_to_top = consecutive(tops),
            .bottom_to_bottom = consecutive(bottoms)};
}

CyclePrediction cycle_prediction() {
    const CycleDurations d = cycle_durations();
    CyclePrediction p;
    p.top = predicted_top;
    p.top_label = "Predicted Top ~" + short_month_year(predicted_top);
    p.avg_top_to_bottom = rounded_mean_days(d.top_to_bottom);
    // 1148 / 3 = 382.67 rounds to 383, so the predicted bottom is 2026-10-24, labelled "Oct 2026".
    p.bottom = predicted_top + days{p.avg_top_to_bottom};
    p.bottom_label = "Predicted Bottom ~" + short_month_year(p.bottom);
    const auto halvings = dates_of(CycleEventKind::halving);
    // A single span from the latest halving, 2024-04-20, to the predicted top: 534 days, not a
    // mean.
    p.avg_halving_to_top = days_between(halvings.back(), predicted_top);
    // (1068 + 1061) / 2 = 1064.5, which rounds to 1065; cycle_status divides by this.
    p.avg_bottom_to_top = rounded_mean_days(d.bottom_to_top);
    return p;
}

// back() of the sorted list is the latest date; both are recomputed from the table on each call.
Date last_cycle_bottom() { return dates_of(CycleEventKind::bottom).back(); }
Date last_cycle_top() { return dates_of(CycleEventKind::top).back(); }

Date week_start(Date d) {
    const weekday wd{d};
    // A Wednesday (encoding 3) moves back three days; a Sunday stays put.
    return d - days{wd.c_encoding()};  // c_encoding: Sunday is 0
}

std::vector<WeeklyRow> weekly_from_daily(std::span<const DailyPrice> days_in) {
    // The map, ordered by week start, puts the output in time order whatever order the days arrive
    // in.
    std::map<Date, WeeklyRow> weeks;
    for (const auto& d : days_in) {
        // Non-finite prices are skipped so they can never become a week's open, high, low or
        // close.
        if (!std::isfinite(d.price)) continue;
        const Date key = week_start(d.date);
        auto [it, fresh] = weeks.try_emplace(key);
        WeeklyRow& w = it->second;
        // The first price seen in a week seeds open, high and low; later ones widen high and low
        // and overwrite close, so input order decides open and close.
        if (fresh) {
            w.date = key;
            // The week's Sunday at 00:00 UTC in milliseconds.
            w.timestamp = duration_cast<milliseconds>(key.time_since_epoch()).count();
            w.open = w.high = w.low = d.price;
        }
        w.high = std::max(w.high, d.price);
        w.low = std::min(w.low, d.price);
        w.close = d.price;
    }
    std::vector<WeeklyRow> out;
    out.reserve(weeks.size());
    for (auto& [key, w] : weeks) out.push_back(std::move(w));
    return out;
}

std::vector<WeeklyRow> enrich_weekly(std::vector<WeeklyRow> rows) { return enrich_weekly(std::move(rows), events); }

std::vector<WeeklyRow> enrich_weekly(std::vector<WeeklyRow> rows, std::span<const CycleEvent> table) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        WeeklyRow& r = rows[i];
        // 1. The 50-week mean close, unless the row brought one.
        if (!r.ma50 && i + 1 >= moving_average_weeks) {
            double sum = 0;
            for (std::size_t j = i + 1 - moving_average_weeks; j <= i; ++j) sum += rows[j].close;
            r.ma50 = sum / moving_average_weeks;
        }
        // 2. The events less than a week away, one label by precedence.
        const CycleEvent* top = nullptr;
        const CycleEvent* bottom = nullptr;
        const CycleEvent* halving = nullptr;
        const CycleEvent* reclaim = nullptr;
        // Within one kind a later matching table entry replaces an earlier one, though each kind's
        // entries lie years apart.
        for (const auto& e : table) {
            if (abs(e.date - r.date) >= event_window) continue;
            switch (e.kind) {
                case CycleEventKind::top: top = &e; break;
                case CycleEventKind::bottom: bottom = &e; break;
                case CycleEventKind::halving: halving = &e; break;
                case CycleEventKind::ma_reclaim: reclaim = &e; break;
            }
        }
        r.is_top = top != nullptr;
        r.is_bottom = bottom != nullptr;
        r.is_halving = halving != nullptr;
        r.is_ma_reclaim = reclaim != nullptr;
        // A week near both a halving and a top keeps both flags but shows only the halving's
        // label.
        const CycleEvent* shown = reclaim ? reclaim : halving ? halving : bottom ? bottom : top;
        r.event_label = shown ? std::string(shown->label) : std::string();
    }
    return rows;
}

std::string_view phase_name(CyclePhase p) {
    switch (p) {
        case CyclePhase::accumulation: return "Accumulation";
        case CyclePhase::expansion: return "Expansion";
        case CyclePhase::distribution: return "Distribution";
        case CyclePhase::correction: break;
    }
    return "Correction";
}

std::string_view confidence_name(CycleConfidence c) {
    switch (c) {
        case CycleConfidence::high: return "High";
        case CycleConfidence::medium: return "Medium";
        case CycleConfidence::low: break;
    }
    return "Low";
}

std::optional<CycleStatus> cycle_status(std::span<const WeeklyRow> rows, Date today) {
    if (rows.empty()) return std::nullopt;
    const WeeklyRow& last = rows.back();
    CycleStatus s;
    // 1. How far the cycle has run since its bottom, against the mean run to a top.
    s.days_from_bottom = days_between(last_cycle_bottom(), today);
    const int run = cycle_prediction().avg_bottom_to_top;
    // With a run of 1065: 532 days gives 49.95%, expansion; 1205 days (2026-03-10) gives 113%,
    // capped to 100, correction.
    s.cycle_progress = std::min(100.0, static_cast<double>(s.days_from_bottom) / run * 100.0);
    // 2. The last close against its 50-week mean.
    const bool above = last.ma50 && last.close > *last.ma50;
    if (above)
        s.trend_status = "Above 50W MA";
    else if (last.ma50 && *last.ma50 != 0 && std::abs(last.close - *last.ma50) / *last.ma50 < 0.02)
        s.trend_status = "Reclaiming 50W MA";
    else
        s.trend_status = "Below 50W MA";
    // 3. The phase by progress; the confidence by whether the trend agrees with it.
    const bool below = !above;
    if (s.cycle_progress < 25) {
        s.phase = CyclePhase::accumulation;
        s.confidence = above ? CycleConfidence::high : CycleConfidence::medium;
    } else if (s.cycle_progress < 60) {
        s.phase = CyclePhase::expansion;
        s.confidence = above ? CycleConfidence::high : CycleConfidence::low;
    } else if (s.cycle_progress < 80) {
        s.phase = CyclePhase::distribution;
        s.confidence = CycleConfidence::medium;
    } else {
        s.phase = CyclePhase::correction;
        s.confidence = below ? CycleConfidence::high : CycleConfidence::low;
    }
    return s;
}

Tone phase_tone(CyclePhase p) {
    switch (p) {
        case CyclePhase::accumulation: return Tone::blue;
        case CyclePhase::expansion: return Tone::green;
        case CyclePhase::distribution: return Tone::yellow;
        case CyclePhase::correction: break;
    }
    return Tone::red;
}

Tone confidence_tone(CycleConfidence c) {
    switch (c) {
        case CycleConfidence::high: return Tone::green;
        case CycleConfidence::medium: return Tone::yellow;
        case CycleConfidence::low: break;
    }
    return Tone::red;
}

Tone trend_tone(std::string_view t) {
    // Plain substring checks: "Reclaiming 50W MA" contains neither word and gets yellow.
    if (t.find("Above") != std::string_view::npos) return Tone::green;
    if (t.find("Below") != std::string_view::npos) return Tone::red;
    return Tone::yellow;
}

// --- Fear & Greed ---

int fear_greed_value(double figure) {
    // NaN and infinities become 0; round sends halves away from zero, so 74.5 becomes 75.
    if (!std::isfinite(figure)) return 0;
    return static_cast<int>(std::clamp(std::round(figure), 0.0, 100.0));
}

FearGreedBand fear_greed_band(int v) {
    // Lower bounds are inclusive and checked from the top: 60 to 74 is Greed, 45 to 59 Neutral, 30
    // to 44 Fear, below 30 Extreme Fear.
    if (v >= 75) return {"Extreme Greed", "hsl(142, 76%, 36%)", FearGreedTrend::up};
    if (v >= 60) return {"Greed", "hsl(var(--profit))", FearGreedTrend::up};
    if (v >= 45) return {"Neutral", "hsl(50, 90%, 55%)", FearGreedTrend::level};
    if (v >= 30) return {"Fear", "hsl(var(--destructive))", FearGreedTrend::down};
    return {"Extreme Fear", "hsl(0, 84%, 40%)", FearGreedTrend::down};
}

// --- News sentiment ---

std::string_view news_sentiment_name(NewsSentiment s) {
    switch (s) {
        case NewsSentiment::bullish: return "Bullish";
        case NewsSentiment::bearish: return "Bearish";
        case NewsSentiment::neutral: break;
    }
    return "Neutral";
}

NewsSentiment news_sentiment(std::optional<double> score) {
    if (!score || !std::isfinite(*score)) return NewsSentiment::neutral;
    // Both thresholds are strict, so a score of exactly 0.1 or -0.1 is neutral.
    if (*score > 0.1) return NewsSentiment::bullish;
    if (*score < -0.1) return NewsSentiment::bearish;
    return NewsSentiment::neutral;
}

NewsTally news_tally(std::span<const std::optional<double>> scores) {
    NewsTally t;
    double sum = 0;
    int given = 0;
    for (const auto& s : scores) {
        switch (news_sentiment(s)) {
            case NewsSentiment::bullish: ++t.bullish; break;
            case NewsSentiment::bearish: ++t.bearish; break;
            case NewsSentiment::neutral: ++t.neutral; break;
        }
        // Absent and non-finite scores are counted as neutral above but kept out of the mean.
        if (s && std::isfinite(*s)) {
            sum += *s;
            ++given;
        }
    }
    // Example: scores 0.3, none and -0.05 count 1 bullish and 2 neutral, and their mean 0.125
    // gives "Bullish"; all scores absent give "Neutral" with score 0.
    if (scores.empty()) {
        t.label = "No Data";
    } else if (given == 0) {
        t.label = "Neutral";
    } else {
        t.score = sum / given;
        t.label = std::string(news_sentiment_name(news_sentiment(t.score)));
    }
    return t;
}

}  // namespace zv::analytics::crypto
