// The crypto page's other loaders: daily candles for the indicator panels, the coin facts of
// the coin card, and the pair search's list with its realtime price patches.
//
//   auto candles = CandleLoader::create(data, endpoints, [&] { panels_changed(); });
//   candles->load("ETHUSDT");                     // spot daily klines; BTC from btc_price_history
//   auto facts = CoinFactsLoader::create(data, endpoints, [&] { card_changed(); });
//   facts->load("ETH");                            // now (or the run's copy) and every 60 s
//   auto pairs = PairSearch::create(data, [&] { list_changed(); });
//   pairs->start();  auto rows = pairs->search("ET");
#pragma once

#include "app/crypto/market_stream.hpp"
#include "app/crypto/records.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {
class RealtimeChannel;
}

namespace zv::app::crypto {

class CandleLoader : public std::enable_shared_from_this<CandleLoader> {
public:
    /// The run's copy of a pair's candles younger than this is shown without asking again.
    static constexpr base::Millis fresh_age{60'000};
    [[nodiscard]] static std::shared_ptr<CandleLoader> create(DataServices& data, ExchangeEndpoints endpoints,
                                                              std::function<void()> on_change);
    ~CandleLoader();
    /// The pair's candles: at once from the run's copy when there is one (not loading), and
    /// fetched unless that copy is younger than fresh_age; the same candles again are not
    /// announced.
    void load(std::string pair);
    [[nodiscard]] const std::vector<analytics::Candle>& candles() const { return candles_; }
    [[nodiscard]] bool loading() const { return loading_; }
    /// Bumped whenever the candles change.
    [[nodiscard]] std::uint64_t version() const { return version_; }

private:
    CandleLoader(DataServices& data, ExchangeEndpoints endpoints, std::function<void()> on_change);
    void read_history(const std::string& pair, bool populate);
    void fetch_klines(const std::string& pair);
    void set(const std::string& pair, std::vector<analytics::Candle> candles);

    DataServices& data_;
    ExchangeEndpoints endpoints_;
    std::function<void()> on_change_;
    std::unique_ptr<net::HttpClient> http_;
    std::string pair_;
    std::vector<analytics::Candle> candles_;
    bool loading_ = false;
    std::uint64_t version_ = 0;
};

class CoinFactsLoader : public std::enable_shared_from_this<CoinFactsLoader> {
public:
    static constexpr base::Millis period{60'000};
    [[nodiscard]] static std::shared_ptr<CoinFactsLoader> create(DataServices& data, ExchangeEndpoints endpoints,
                                                                 std::function<void()> on_change);
    ~CoinFactsLoader();
    /// The base's facts every 60 s (not while dormant), and now unless the run's copy, shown at
    /// once, is younger than that; a new base starts over.
    void load(std::string base);
    void stop();
    [[nodiscard]] const std::optional<CoinFacts>& facts() const { return facts_; }

private:
    CoinFactsLoader(DataServices& data, ExchangeEndpoints endpoints, std::function<void()> on_change);
    void fetch();

    DataServices& data_;
    ExchangeEndpoints endpoints_;
    std::function<void()> on_change_;
    std::unique_ptr<net::HttpClient> http_;
    std::string base_;
    std::optional<CoinFacts> facts_;
    std::uint64_t request_ = 0;
    base::Timer timer_;
};

class PairSearch : public std::enable_shared_from_this<PairSearch> {
public:
    static constexpr base::Millis module_copy_age{60'000};
    static constexpr base::Millis dedup_age{30'000};
    [[nodiscard]] static std::shared_ptr<PairSearch> create(DataServices& data, std::function<void()> on_change);
    ~PairSearch();
    /// Loads the pairs (the run's copy when younger than 60 s) and listens on "crypto-prices".
    void start();
    void stop();
    [[nodiscard]] bool loading() const { return loading_; }
    [[nodiscard]] const std::vector<SearchPair>& pairs() const { return pairs_; }
    /// Empty query: the first 20; else pairs whose symbol or base contains it or whose name
    /// (upper-cased) does, at most 50.
    [[nodiscard]] std::vector<SearchPair> search(std::string_view query) const;
    /// Applies a "price-update" payload (`prices` or `pairs`); returns the records read.
    std::size_t apply_updates(const boost::json::value& payload);

private:
    PairSearch(DataServices& data, std::function<void()> on_change);
    void join();
    void leave();

    DataServices& data_;
    std::function<void()> on_change_;
    std::vector<SearchPair> pairs_;
    bool loading_ = false;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription dormant_sub_;
    bool following_ = false;
};

}  // namespace zv::app::crypto
