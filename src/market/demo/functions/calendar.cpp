// The demo economic calendar: a fixed yearly pattern of US releases, central-bank meetings and
// option expirations, laid out around the demo clock. fetch-economic-calendar answers the
// events still ahead (the next 30 days), with this week's and this month's counts.
#include "market/calendar/trading_calendar.hpp"
#include "market/demo/functions/common.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zv::market::detail {

namespace {

using namespace std::chrono_literals;

struct Kind {
    std::string_view id, name, category, risk;
    std::chrono::minutes at;  ///< New York wall-clock time
    std::string_view time, description;
    std::array<std::string_view, 3> assets;
};

constexpr Kind claims{"claims", "Initial Jobless Claims", "employment", "medium", 8h + 30min, "8:30 AM ET",
                      "Weekly filings for unemployment benefits", {"SPY", "TLT", "DXY"}};
constexpr Kind payrolls{"nfp", "Nonfarm Payrolls (NFP)", "employment", "critical", 8h + 30min, "8:30 AM ET",
                        "Monthly jobs report with the unemployment rate and wages", {"SPY", "TLT", "DXY"}};
constexpr Kind cpi{"cpi", "CPI Inflation Report", "inflation", "critical", 8h + 30min, "8:30 AM ET",
                   "Consumer prices, headline and core", {"SPY", "TLT", "GLD"}};
constexpr Kind ppi{"ppi", "PPI Producer Prices", "inflation", "high", 8h + 30min, "8:30 AM ET",
                   "Prices received by producers", {"SPY", "TLT", ""}};
constexpr Kind retail{"retail", "Retail Sales", "consumer", "high", 8h + 30min, "8:30 AM ET",
                      "Monthly spending at retailers", {"SPY", "XRT", ""}};
constexpr Kind fomc{"fomc", "FOMC Rate Decision", "central-bank", "critical", 14h, "2:00 PM ET",
                    "Federal Reserve policy rate and statement", {"SPY", "TLT", "DXY"}};
constexpr Kind minutes{"fomc-minutes", "FOMC Minutes", "central-bank", "medium", 14h, "2:00 PM ET",
                       "Minutes of the last Fed meeting", {"TLT", "DXY", ""}};
constexpr Kind pce{"pce", "PCE Price Index", "inflation", "high", 8h + 30min, "8:30 AM ET",
                   "The Fed's preferred inflation gauge", {"SPY", "TLT", "GLD"}};
constexpr Kind gdp{"gdp", "GDP Estimate", "growth", "medium", 8h + 30min, "8:30 AM ET",
                   "Quarterly output, annualised", {"SPY", "TLT", "DXY"}};
constexpr Kind gdp_advance{"gdp", "GDP Advance Estimate", "growth", "high", 8h + 30min, "8:30 AM ET",
                           "First reading of quarterly output, annualised", {"SPY", "TLT", "DXY"}};
constexpr Kind ism{"ism", "ISM Manufacturing PMI", "growth", "medium", 10h, "10:00 AM ET",
                   "Factory activity survey", {"SPY", "XLI", "USO"}};
constexpr Kind ecb{"ecb", "ECB Rate Decision", "central-bank", "high", 8h + 15min, "8:15 AM ET",
                   "European Central Bank policy rate", {"EURUSD", "DXY", ""}};
constexpr Kind boj{"boj", "BOJ Policy Decision", "central-bank", "high", 23h, "11:00 PM ET",
                   "Bank of Japan policy rate and yield guidance", {"USDJPY", "DXY", ""}};
constexpr Kind opex{"opex", "Monthly Options Expiration", "options", "medium", 16h, "4:00 PM ET",
                    "Monthly equity and index options expire", {"SPY", "QQQ", "VIX"}};
constexpr Kind witching{"opex", "Quad Witching Options Expiration", "options", "high", 16h, "4:00 PM ET",
                        "Quarterly futures and options expire together", {"SPY", "QQQ", "VIX"}};

struct Event {
    const Kind* kind;
    date::sys_days day;  ///< New York date
    Seconds at;          ///< UTC instant
};

// The first `wd` on or after day `from` of the month.
date::sys_days weekday_on_or_after(date::year_month ym, unsigned from, date::weekday wd) {
    date::sys_days d{ym / date::day{from}};
    while (date::weekday{d} != wd) d += date::days{1};
    return d;
}

date::sys_days last_weekday(date::year_month ym, date::weekday wd) {
    date::sys_days d{ym / date::last};
    while (date::weekday{d} != wd) d -= date::days{1};
    return d;
}

bool in(unsigned month, std::initializer_list<unsigned> months) {
    return std::find(months.begin(), months.end(), month) != months.end();
}

// Every event of one month.
void month_events(date::year_month ym, std::vector<Event>& out) {
    const auto add = [&](const Kind& k, date::sys_days d) { out.push_back({&k, d, new_york_time(d, k.at)}); };
    const unsigned m = static_cast<unsigned>(ym.month());
    for (date::sys_days d{ym / 1}; d <= date::sys_days{ym / date::last}; d += date::days{1})
        if (date::weekday{d} == date::Thursday) add(claims, d);
    add(payrolls, weekday_on_or_after(ym, 1, date::Friday));
    const auto cpi_day = weekday_on_or_after(ym, 10, date::Wednesday);
    add(cpi, cpi_day);
    add(ppi, cpi_day + date::days{1});
    date::sys_days retail_day{ym / 15};
    while (date::weekday{retail_day} == date::Saturday || date::weekday{retail_day} == date::Sunday)
        retail_day += date::days{1};
    add(retail, retail_day);
    if (in(m, {1, 3, 5, 6, 7, 9, 10, 12})) {
        const auto decision = weekday_on_or_after(ym, 15, date::Wednesday);
        add(fomc, decision);
        add(minutes, decision + date::days{21});
    }
    add(pce, last_weekday(ym, date::Friday));
    add(in(m, {1, 4, 7, 10}) ? gdp_advance : gdp, last_weekday(ym, date::Thursday));
    date::sys_days first_business{ym / 1};
    while (date::weekday{first_business} == date::Saturday || date::weekday{first_business} == date::Sunday)
        first_business += date::days{1};
    add(ism, first_business);
    if (in(m, {1, 3, 4, 6, 7, 9, 10, 12})) {
        add(ecb, weekday_on_or_after(ym, 8, date::Thursday));
        add(boj, weekday_on_or_after(ym, 18, date::Thursday));
    }
    add(in(m, {3, 6, 9, 12}) ? witching : opex, weekday_on_or_after(ym, 15, date::Friday));
}

double volatility_multiplier(std::string_view risk) {
    return risk == "critical" ? 2.5 : risk == "high" ? 1.8 : risk == "medium" ? 1.3 : 1.1;
}

int impact_probability(std::string_view risk) {
    return risk == "critical" ? 85 : risk == "high" ? 70 : risk == "medium" ? 50 : 30;
}

}  // namespace

json::object economic_calendar(const Environment&, const Clock& c) {
    const Seconds now{std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds{c.now})};
    const date::sys_days today = new_york_date(now);
    const date::year_month this_month{date::year_month_day{today}.year(), date::year_month_day{today}.month()};
    // Step 1: the schedule of last month to two months ahead (minutes fall in the next month).
    std::vector<Event> all;
    for (int k = -1; k <= 2; ++k) month_events(this_month + date::months{k}, all);
    std::sort(all.begin(), all.end(), [](const Event& a, const Event& b) {
        return a.at != b.at ? a.at < b.at : a.kind->name < b.kind->name;
    });
    // Step 2: the events still ahead within 30 days, and the counts.
    const Seconds horizon = now + std::chrono::days{30}, week = now + std::chrono::days{7};
    json::array events;
    int critical_week = 0, high_week = 0, month_total = 0;
    for (const auto& e : all) {
        const auto ymd = date::year_month_day{e.day};
        if (date::year_month{ymd.year(), ymd.month()} == this_month) ++month_total;
        if (e.at <= now || e.at > horizon) continue;
        const std::string_view risk = e.kind->risk;
        if (e.at <= week) {
            if (risk == "critical") ++critical_week;
            if (risk == "high") ++high_week;
        }
        json::array assets;
        for (auto a : e.kind->assets)
            if (!a.empty()) assets.emplace_back(a);
        events.push_back(json::object{
            {"id", std::string(e.kind->id) + "-" + iso_date(e.day)},
            {"name", e.kind->name},
            {"category", e.kind->category},
            {"riskLevel", risk},
            {"date", iso_time(std::chrono::duration_cast<std::chrono::milliseconds>(e.at.time_since_epoch()).count())},
            {"time", e.kind->time},
            {"volatilityMultiplier", volatility_multiplier(risk)},
            {"impactProbability", impact_probability(risk)},
            {"description", e.kind->description},
            {"sensitiveAssets", std::move(assets)}});
    }
    json::object out{{"events", std::move(events)},
                     {"weekRiskLevel", critical_week > 0 ? "Elevated" : high_week > 0 ? "Moderate" : "Low"},
                     {"totalEventsThisMonth", month_total},
                     {"criticalEventsThisWeek", critical_week},
                     {"highEventsThisWeek", high_week},
                     {"dataSource", "Demo schedule"},
                     {"fromCache", false},
                     {"lastUpdated", c.stamp},
                     {"source", demo_source}};
    if (critical_week >= 2)
        out["weeklyWarning"] = "Several critical releases this week: expect wider ranges around them";
    return out;
}

}  // namespace zv::market::detail
