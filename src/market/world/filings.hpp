// Disclosures and headlines of the demo world: insiders' trades (filed a day or two after the
// trade, sometimes late), congressional trades (reported weeks later) and news headlines from
// a phrase bank. All deterministic per day; the people are invented.
//
//   auto trades = market::insider_trades(world, now, 30);     // filed by `now`, newest first
//   auto news = market::headlines(world, *world.find("AAPL"), now, 5);
#pragma once

#include "market/world/world.hpp"

#include <string>
#include <vector>

namespace zv::market {

struct InsiderTrade {
    std::string symbol;
    std::string insider_name;
    std::string relationship;  ///< "CEO", "Director", ...
    bool buy = true;
    double shares = 0;
    double price = 0;
    date::sys_days transaction_date;
    date::sys_days filing_date;
};

struct CongressTrade {
    std::string symbol;  ///< empty for assets without a ticker
    std::string representative;
    bool senate = true;
    std::string transaction_type;  ///< "Purchase", "Sale (Full)", "Sale (Partial)"
    std::string amount;            ///< the disclosed range, "$1,001 - $15,000"
    double amount_low = 0;
    std::string asset_description;
    date::sys_days transaction_date;
    date::sys_days reported_date;
};

struct Headline {
    std::string symbol;
    std::string title;
    std::string summary;
    double sentiment = 0;  ///< -1 .. 1
    TimeMs published = 0;
};

/// Insider trades filed in the `days` days up to `now`, newest transaction first.
[[nodiscard]] std::vector<InsiderTrade> insider_trades(const World& world, TimeMs now, int days);
/// Congressional trades reported in the `days` days up to `now`, newest report first.
[[nodiscard]] std::vector<CongressTrade> congress_trades(const World& world, TimeMs now, int days);
/// Up to `count` headlines about the instrument published by `now`, newest first.
[[nodiscard]] std::vector<Headline> headlines(const World& world, const Instrument& ins, TimeMs now, int count);

}  // namespace zv::market
