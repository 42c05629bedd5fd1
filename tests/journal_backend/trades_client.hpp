// A signed-in caller of manage-trades on a real backend over loopback.
#pragma once

#include "support/http_client.hpp"

#include <boost/json.hpp>

#include <string>

namespace zv::testing {

// Carries the port, anonymous key and user token needed to call manage-trades; the token decides
// which user the server acts for.
struct TradesCaller {
    std::uint16_t port;
    std::string anon_key;
    std::string token;

    SimpleResponse call(const boost::json::object& body) const {
        // A new client for each call, so one caller can be used from several threads at once.
        HttpClient c(port);
        return c.request("POST", "/functions/v1/manage-trades",
                         {{"apikey", anon_key}, {"Authorization", "Bearer " + token},
                          {"Content-Type", "application/json"}},
                         boost::json::serialize(body));
    }
    // Parses a response body; a body that is not JSON becomes null instead of an exception, which
    // tests then check with is_object().
    static boost::json::value json_of(const SimpleResponse& r) {
        boost::system::error_code ec;
        auto v = boost::json::parse(r.body, ec);
        return ec ? boost::json::value(nullptr) : v;
    }
};

/// A valid trade in wire form.
inline boost::json::object wire_trade(double entry = 150, boost::json::value exit = 155, double size = 100) {
    // The ticker is lower case with spaces around it; tests expect the stored trade to read AAPL.
    boost::json::object t{{"ticker", " aapl "},     {"asset_type", "stock"}, {"direction", "long"},
                          {"entry_price", entry},   {"exit_price", exit},    {"entry_date", "2026-01-05T14:30:00.000Z"},
                          {"position_size", size},  {"timeframe", "1H"},     {"strategy_tag", "Breakout"}};
    // An exit date goes with an exit price only, since an exit without a date is refused.
    t["exit_date"] = exit.is_null() ? boost::json::value(nullptr) : boost::json::value("2026-01-06T15:00:00.000Z");
    return t;
}

}  // namespace zv::testing
