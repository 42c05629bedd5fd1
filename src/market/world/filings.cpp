/*
 * Generates invented insider-trade filings, congressional trade disclosures and stock headlines
 * for the demo world's stocks. Every choice comes from the World's uniform or normal draws, keyed
 * by a tag and integers such as the day number and the item index. The two trade functions walk
 * forward from a start date earlier than the window, so trades filed inside the last `days` days
 * are still produced. They keep only those filings and sort the result newest first. Headlines
 * walk UTC days backwards and pick a phrase bank from the quote's change at publication time.
 */
#include "market/world/filings.hpp"

#include "market/calendar/trading_calendar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace zv::market {

namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

// Invented people: first and last names combined by the day's random draws.
constexpr std::array<std::string_view, 24> first_names = {"Avery",  "Jordan",  "Morgan", "Riley",  "Casey",   "Quinn",
                                                          "Harper", "Rowan",   "Elliot", "Dana",   "Marlowe", "Sidney",
                                                          "Reese",  "Emerson", "Finley", "Hayden", "Kendall", "Logan",
                                                          "Parker", "Sawyer",  "Tatum",  "Blair",  "Carson",  "Devon"};
constexpr std::array<std::string_view, 24> last_names = {
    "Whitcombe",    "Harlow",    "Pemberton", "Okafor",   "Lindqvist", "Castellano", "Ashdown",   "Brennick",
    "Calloway",     "Delacroix", "Fairbanks", "Galloway", "Hollister", "Iverson",    "Kettering", "Langford",
    "Merriweather", "Northcott", "Ostrander", "Prescott", "Quimby",    "Rutherford", "Stanhope",  "Thackeray"};
constexpr std::array<std::string_view, 7> relationships = {"CEO", "CFO",       "Director", "Director",
                                                           "COO", "10% Owner", "President"};
constexpr std::array<std::string_view, 12> states = {"CA", "TX", "NY", "FL", "OH", "PA",
                                                     "GA", "NC", "MI", "AZ", "WA", "CO"};

// A disclosure bracket: `low` is its lower bound, copied to `amount_low`, and `text` is the
// bracket as displayed.
struct Range {
    double low;
    std::string_view text;
};
// Brackets run in ascending order, and congress_trades picks an index with cumulative cut-offs.
constexpr std::array<Range, 7> disclosure_ranges = {{
    {1'001, "$1,001 - $15,000"},
    {15'001, "$15,001 - $50,000"},
    {50'001, "$50,001 - $100,000"},
    {100'001, "$100,001 - $250,000"},
    {250'001, "$250,001 - $500,000"},
    {500'001, "$500,001 - $1,000,000"},
    {1'000'001, "$1,000,001 - $5,000,000"},
}};

// Days since the sys_days epoch, used as the key of each day's draws and, multiplied by
// ms_per_day, as that day's UTC midnight.
std::int64_t day_number(date::sys_days d) { return d.time_since_epoch().count(); }
// Floors toward the earlier day for negative times: t = -1 gives (-1 - 86,399,999) / 86,400,000 =
// -1, where plain division would give day 0.
date::sys_days utc_day(TimeMs t) {
    return date::sys_days{date::days{t >= 0 ? t / ms_per_day : (t - ms_per_day + 1) / ms_per_day}};
}

// Pointers into w.instruments(), so the list is only usable while that World's instruments stay in
// place.
std::vector<const Instrument*> stocks(const World& w) {
    std::vector<const Instrument*> out;
    for (const auto& i : w.instruments())
        if (i.asset_class == AssetClass::stock) out.push_back(&i);
    return out;
}

// Keys b*2 and b*2+1 give first and last names separate draws under one tag, for example 6 and 7
// for item 3.
std::string person(const World& w, std::string_view tag, std::int64_t a, std::int64_t b) {
    const auto f = static_cast<std::size_t>(w.uniform(tag, a, b * 2) * first_names.size());
    const auto l = static_cast<std::size_t>(w.uniform(tag, a, b * 2 + 1) * last_names.size());
    return std::string(first_names[f]) + " " + std::string(last_names[l]);
}

// Counts only trading days, as reported by next_trading_day; n <= 0 returns d unchanged.
date::sys_days add_business_days(date::sys_days d, int n) {
    while (n > 0) {
        d = next_trading_day(d);
        --n;
    }
    return d;
}

}  // namespace

std::vector<InsiderTrade> insider_trades(const World& w, TimeMs now, int days) {
    // Trades on each trading day; each is filed one or two business days later (Form 4's
    // deadline), one in ten late, by up to eight.
    const auto all = stocks(w);
    const auto today = new_york_date(Seconds{std::chrono::seconds{now / 1000}});
    std::vector<InsiderTrade> out;
    // The 14 extra calendar days cover the longest lag of eight business days plus weekends, so
    // late filings landing in the window are not lost.
    for (auto d = today - date::days{days + 14}; d <= today; d += date::days{1}) {
        if (!is_trading_day(d)) continue;
        const std::int64_t n = day_number(d);
        // Three to seven trades per trading day.
        const int count = 3 + static_cast<int>(w.uniform("insider-count", n) * 5);
        for (int k = 0; k < count; ++k) {
            const Instrument& ins = *all[static_cast<std::size_t>(w.uniform("insider-stock", n, k) * all.size())];
            InsiderTrade t;
            t.symbol = std::string(ins.symbol);
            t.insider_name = person(w, "insider-name", n, k);
            t.relationship = std::string(
                relationships[static_cast<std::size_t>(w.uniform("insider-role", n, k) * relationships.size())]);
            t.buy = w.uniform("insider-side", n, k) < 0.4;
            t.transaction_date = d;
            const double lag = w.uniform("insider-lag", n, k);
            // Lag below 0.55 gives 1 business day, below 0.9 gives 2, otherwise 3 + floor(lag*50)
            // % 6, which is 3 to 8; for example 0.93 gives 46 % 6 = 4, so 7 days.
            t.filing_date = add_business_days(d, lag < 0.55 ? 1 : (lag < 0.9 ? 2 : 3 + static_cast<int>(lag * 50) % 6));
            // Draws are keyed by (n, k), so skipping a trade here does not shift the draws of the
            // others.
            if (t.filing_date > today || t.filing_date < today - date::days{days}) continue;
            // Price is the day's close, rounded to cents.
            t.price = std::round(w.close_of(ins, d) * 100) / 100;
            // Value: log-normal around $400,000, now and then a whale of several millions.
            const double value = 400'000 * std::exp(1.3 * w.normal("insider-value", n, k));
            // Shares are rounded to tens with a floor of 100; for example $400,000 at $123.45
            // gives 3,240.2, then 324.02 tens, so 3,240 shares.
            t.shares = std::max(100.0, std::round(value / t.price / 10) * 10);
            out.push_back(std::move(t));
        }
    }
    // Newest transaction first, ties by later filing; the stable sort keeps generation order for
    // full ties.
    std::stable_sort(out.begin(), out.end(), [](const InsiderTrade& a, const InsiderTrade& b) {
        return a.transaction_date != b.transaction_date ? a.transaction_date > b.transaction_date
                                                        : a.filing_date > b.filing_date;
    });
    return out;
}

std::vector<CongressTrade> congress_trades(const World& w, TimeMs now, int days) {
    // Members trade on trading days and report 10 to 45 days later (the disclosure law's limit).
    const auto all = stocks(w);
    const auto today = new_york_date(Seconds{std::chrono::seconds{now / 1000}});
    std::vector<CongressTrade> out;
    // The 46 extra days cover the longest reporting lag of 10 + 35 = 45 calendar days.
    for (auto d = today - date::days{days + 46}; d <= today; d += date::days{1}) {
        if (!is_trading_day(d)) continue;
        const std::int64_t n = day_number(d);
        // Zero to two trades per day, so many days have none.
        const int count = static_cast<int>(w.uniform("congress-count", n) * 3);
        for (int k = 0; k < count; ++k) {
            CongressTrade t;
            t.transaction_date = d;
            // Calendar days, not business days, unlike insider filings.
            t.reported_date = d + date::days{10 + static_cast<int>(w.uniform("congress-lag", n, k) * 36)};
            if (t.reported_date > today || t.reported_date < today - date::days{days}) continue;
            t.senate = w.uniform("congress-chamber", n, k) < 0.35;
            const std::string state(
                states[static_cast<std::size_t>(w.uniform("congress-state", n, k) * states.size())]);
            t.representative = person(w, "congress-name", n, k);
            const double side = w.uniform("congress-side", n, k);
            t.transaction_type = side < 0.55 ? "Purchase" : (side < 0.8 ? "Sale (Partial)" : "Sale (Full)");
            const double size = w.uniform("congress-size", n, k);
            // Cumulative cut-offs: below 0.45 is the smallest bracket and 0.98 or more the
            // largest; size 0.75 gives index 2, "$50,001 - $100,000" with amount_low 50,001.
            const auto& range = disclosure_ranges[size < 0.45   ? 0
                                                  : size < 0.7  ? 1
                                                  : size < 0.82 ? 2
                                                  : size < 0.9  ? 3
                                                  : size < 0.95 ? 4
                                                  : size < 0.98 ? 5
                                                                : 6];
            t.amount = std::string(range.text);
            t.amount_low = range.low;
            // These entries leave `symbol` unset.
            if (w.uniform("congress-asset", n, k) < 0.1) {
                t.asset_description = "United States Treasury Bill";
            } else {
                const Instrument& ins = *all[static_cast<std::size_t>(w.uniform("congress-stock", n, k) * all.size())];
                t.symbol = std::string(ins.symbol);
                t.asset_description = std::string(ins.name) + " - Common Stock";
            }
            // The chamber and state suffix is appended after the name is drawn.
            t.representative += t.senate ? " (Senator, " + state + ")" : " (Representative, " + state + ")";
            out.push_back(std::move(t));
        }
    }
    // Newest report first, ties by later transaction.
    std::stable_sort(out.begin(), out.end(), [](const CongressTrade& a, const CongressTrade& b) {
        return a.reported_date != b.reported_date ? a.reported_date > b.reported_date
                                                  : a.transaction_date > b.transaction_date;
    });
    return out;
}

std::vector<Headline> headlines(const World& w, const Instrument& ins, TimeMs now, int count) {
    // A phrase bank: one to three headlines a day, rising or falling with the day's move.
    constexpr std::array<std::string_view, 4> up = {
        "{name} shares climb as investors weigh {topic}", "{symbol} gains {pct}% as {topic} lifts sentiment",
        "Analysts turn more constructive on {name} after {topic}", "{name} outperforms the market on {topic}"};
    constexpr std::array<std::string_view, 4> down = {
        "{name} slips as {topic} weighs on the outlook", "{symbol} falls {pct}% amid concerns over {topic}",
        "Investors trim {name} positions on {topic}", "{name} underperforms as {topic} worries persist"};
    constexpr std::array<std::string_view, 4> neutral = {
        "What to watch for {name} this week", "{name} to present at an industry conference",
        "{symbol}: a look at positioning ahead of {topic}", "{name} holds steady as traders await {topic}"};
    constexpr std::array<std::string_view, 8> topics = {
        "demand trends",     "the margin outlook",   "sector rotation", "rate expectations",
        "new product plans", "supply chain updates", "regulatory news", "guidance"};
    std::vector<Headline> out;
    std::uint64_t sym = 1469598103934665603ull;  // FNV-1a of the symbol
    for (unsigned char c : ins.symbol) sym = (sym ^ c) * 1099511628211ull;
    // Keeping the low 32 bits makes the cast to a signed 64-bit key non-negative.
    sym &= 0xffffffff;
    // Starts at now's UTC day and covers at most that day and the 13 before it. It stops early
    // once `count` headlines are collected.
    for (auto d = utc_day(now); out.size() < static_cast<std::size_t>(count) && d > utc_day(now) - date::days{14};
         d -= date::days{1}) {
        const std::int64_t n = day_number(d);
        // One to three headlines per day.
        const int per_day = 1 + static_cast<int>(w.uniform("news-count", static_cast<std::int64_t>(sym), n) * 3);
        // k counts down, so the latest slot of each day comes first and the output stays newest
        // first across the backward day walk.
        for (int k = per_day - 1; k >= 0 && out.size() < static_cast<std::size_t>(count); --k) {
            // UTC midnight plus (11 + 2k) hours plus a random part of an hour; k = 0 falls in
            // 11:00 to 12:00 UTC, and k = 2 in 15:00 to 16:00.
            const TimeMs published =
                n * ms_per_day + (11 + 2 * k) * 3'600'000 +
                static_cast<TimeMs>(w.uniform("news-time", static_cast<std::int64_t>(sym), n * 8 + k) * 3'600'000);
            // Today's slots that are still in the future are skipped.
            if (published > now) continue;
            const Quote q = w.quote(ins, published);
            // A move above +0.4% uses rising phrases and one below -0.4% uses falling ones;
            // anything in between is neutral.
            const auto& bank = q.change_percent > 0.4 ? up : (q.change_percent < -0.4 ? down : neutral);
            // Key n*8 + k is distinct for each (day, slot) because k stays below 3.
            const auto pick = [&](std::string_view tag, std::size_t size) {
                return static_cast<std::size_t>(w.uniform(tag, static_cast<std::int64_t>(sym), n * 8 + k) * size);
            };
            const std::string_view topic = topics[pick("news-topic", topics.size())];
            // fmt::runtime is needed because the template is picked at run time; templates that
            // lack a placeholder simply ignore that named argument.
            const std::string title =
                fmt::format(fmt::runtime(bank[pick("news-template", bank.size())]), fmt::arg("name", ins.name),
                            fmt::arg("symbol", ins.symbol), fmt::arg("topic", topic),
                            fmt::arg("pct", fmt::format("{:.1f}", std::abs(q.change_percent))));
            Headline h;
            h.symbol = std::string(ins.symbol);
            h.title = title;
            h.summary = fmt::format(
                "{} traded at {:.2f} ({:+.2f}%) when this demo headline was written; "
                "it is generated by Zorvane's demo market, not reported news.",
                ins.symbol, q.price, q.change_percent);
            // A 3% move saturates sentiment; +1.5% gives 0.5.
            h.sentiment = std::clamp(q.change_percent / 3, -1.0, 1.0);
            h.published = published;
            out.push_back(std::move(h));
        }
    }
    return out;
}

}  // namespace zv::market
