// The data services over the real embedded backend, with an `api-financial-data` whose
// answers the test gives by hand (in any order, or never), and stored rows written straight
// into the backend's tables.
#pragma once

#include "app/equities/financial_data.hpp"
#include "data/data_fixture.hpp"

#include <boost/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace zv::testing {

// Requests to api-financial-data are recorded under a mutex, because the handler adds them while
// the test body reads and answers them.
class FeedFixture : public DataFixture {
public:
    // One request to the function: the symbol and forceRefresh fields from its body, and the reply
    // still to be called.
    struct Held {
        std::string symbol;
        bool force = false;
        backend::FunctionRegistry::Reply reply;
    };

    FeedFixture() {
        // Registered in the constructor, before start(), and the handler never replies itself, so
        // every request stays open until answer is called.
        backend.server().functions().add(
            "api-financial-data", [this](const backend::FunctionCall& call, backend::FunctionRegistry::Reply reply) {
                std::lock_guard lock(mutex_);
                const auto& body = call.body.as_object();
                // at() throws if the body lacks symbol or forceRefresh, and as_bool() throws if
                // forceRefresh is not a boolean.
                held_.push_back(
                    {std::string(body.at("symbol").as_string()), body.at("forceRefresh").as_bool(), std::move(reply)});
            });
    }

    std::size_t requests() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Returns a copy, so the caller keeps the reply after the lock is released.
    Held request(std::size_t i) {
        std::lock_guard lock(mutex_);
        return held_.at(i);
    }
    /// Answers request `i` with `body`.
    void answer(std::size_t i, const boost::json::value& body) {
        // The reply is copied under the lock and then called on the backend loop, outside the
        // lock.
        auto reply = request(i).reply;
        backend.server().run_on_loop(
            [&](backend::BackendContext&) { reply(backend::FunctionResponse::json(200, body)); });
    }

    void exec(const std::string& sql) {
        // A failing statement fails the test and prints its SQL.
        backend.server().run_on_loop([&](backend::BackendContext& ctx) { ASSERT_TRUE(ctx.db.exec(sql)) << sql; });
    }

    /// An answer with a quote at `price` (change 2) and candles given newest first.
    static boost::json::value answer_for(const std::string& symbol, double price) {
        // The newest candle closes at price. The 2025-12-30 candle has the string "NaN" as its
        // open and no volume, so the loader sees one malformed row among well-formed ones.
        return boost::json::object{
            {"stockPrice",
             {{"symbol", symbol},
              {"price", price},
              {"change", 2},
              {"change_percent", 1},
              {"volume", 1000},
              {"updated_at", "2026-01-05T14:30:00Z"}}},
            {"companyData", {{"symbol", symbol}, {"name", symbol + " Inc."}, {"sector", "Technology"}, {"beta", 1.2}}},
            {"historicalData", boost::json::array{{{"date", "2026-01-02"},
                                                   {"open_price", 3},
                                                   {"high_price", 4},
                                                   {"low_price", 2},
                                                   {"close_price", price},
                                                   {"volume", 10}},
                                                  {{"date", "2025-12-31"},
                                                   {"open_price", 2},
                                                   {"high_price", 3},
                                                   {"low_price", 1},
                                                   {"close_price", 2},
                                                   {"volume", 10}},
                                                  {{"date", "2025-12-30"},
                                                   {"open_price", "NaN"},
                                                   {"high_price", 3},
                                                   {"low_price", 1},
                                                   {"close_price", 2}},
                                                  {{"date", "2025-12-29"},
                                                   {"open_price", 1},
                                                   {"high_price", 2},
                                                   {"low_price", 1},
                                                   {"close_price", 1},
                                                   {"volume", 10}}}},
            {"news", boost::json::array{{{"title", "Headline"}}}},
            {"isLive", true},
            {"cached", false}};
    }

private:
    // Guards held_ for every access through requests, request and the function handler.
    std::mutex mutex_;
    std::vector<Held> held_;
};

}  // namespace zv::testing
