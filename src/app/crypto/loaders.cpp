/*
 * Loads crypto market data for pages: daily candles for a trading pair, one coin's descriptive
 * facts, and a searchable list of pairs that price broadcasts keep current. Function-local statics
 * hold a run-wide copy of each result with a steady-clock stamp. A new loader shows the copy at
 * once and asks again only when the copy is older than fresh_age, period or module_copy_age.
 * Completions hold weak pointers and drop their answer if the loader is gone or has since moved to
 * another pair or request number. Candles for a BTC pair come first from the backend's stored
 * price history, which is populated once on demand, with the exchange's REST klines as the
 * fallback.
 */
#include "app/crypto/loaders.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

namespace zv::app::crypto {

namespace json = boost::json;

namespace {

// The run's copy of the search list and when it was loaded (steady time).
struct PairsCopy {
    std::vector<SearchPair> pairs;
    // Starts far in the past, so the list counts as old until a full load stamps it. Price updates
    // change the pairs but never this stamp.
    base::Millis at{-1'000'000'000};
};
PairsCopy& pairs_copy() {
    static PairsCopy c;
    return c;
}

// The run's copies of each pair's candles and each coin's facts, with when they came
// (steady time): a page shows them in its first render and asks again only when they are old.
template <class T>
struct Copy {
    T value;
    base::Millis at{0};
};
// std::less<> allows lookup by string_view without building a std::string.
std::map<std::string, Copy<std::vector<analytics::Candle>>, std::less<>>& candles_seen() {
    static std::map<std::string, Copy<std::vector<analytics::Candle>>, std::less<>> m;
    return m;
}
std::map<std::string, Copy<CoinFacts>, std::less<>>& facts_seen() {
    static std::map<std::string, Copy<CoinFacts>, std::less<>> m;
    return m;
}

// Compares field by field; lists of different lengths differ. It lets set() skip a redraw when a
// fetch brings the same candles.
bool same_candles(const std::vector<analytics::Candle>& a, const std::vector<analytics::Candle>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const analytics::Candle& x, const analytics::Candle& y) {
        return x.date == y.date && x.open_price == y.open_price && x.high_price == y.high_price &&
               x.low_price == y.low_price && x.close_price == y.close_price && x.volume == y.volume;
    });
}

void get_json(net::HttpClient& http, std::string url, std::function<void(Result<json::value>)> done) {
    // Any 2xx status is success. Any other status fails with text such as "HTTP 404" plus the
    // status, and a body that does not parse as JSON also fails.
    http.request({.url = std::move(url), .timeout = base::Millis(20'000)},
                 [done = std::move(done)](Result<net::HttpClientResponse> r) {
                     if (!r) return done(r.error());
                     if (r->status < 200 || r->status >= 300) return done(fail(fmt::format("HTTP {}", r->status), r->status));
                     boost::system::error_code ec;
                     json::value v = json::parse(r->body, ec);
                     if (ec) return done(fail("Unreadable answer"));
                     done(std::move(v));
                 });
}

}  // namespace

// --- candles -----------------------------------------------------------------------------

std::shared_ptr<CandleLoader> CandleLoader::create(DataServices& data, ExchangeEndpoints endpoints,
                                                   std::function<void()> on_change) {
    return std::shared_ptr<CandleLoader>(new CandleLoader(data, std::move(endpoints), std::move(on_change)));
}

CandleLoader::CandleLoader(DataServices& data, ExchangeEndpoints endpoints, std::function<void()> on_change)
    : data_(data),
      endpoints_(std::move(endpoints)),
      on_change_(std::move(on_change)),
      http_(std::make_unique<net::HttpClient>(data.loop())) {}

CandleLoader::~CandleLoader() = default;

void CandleLoader::load(std::string pair_in) {
    // Pair names are upper-cased, so "btcusdt" and "BTCUSDT" share one run-wide copy and one stale
    // check.
    const std::string pair = base::upper_ascii(pair_in);
    pair_ = pair;
    // The list empties on a pair change and refills from what the run already loaded; a copy
    // younger than fresh_age is not asked for again, an older one shows until the answer.
    candles_.clear();
    // version_ moves even when a copy fills the list, so a view sees the pair switch.
    ++version_;
    const auto& seen = candles_seen();
    if (auto it = seen.find(pair); it != seen.end()) {
        candles_ = it->second.value;
        loading_ = false;
        // A copy younger than fresh_age ends the load here, with no request.
        if (data_.clock().steady() - it->second.at < fresh_age) return;
    } else {
        // With no copy, loading stays true until an answer or a failure.
        loading_ = true;
    }
    // A pair whose base is BTC reads the stored history first, with one populate attempt allowed.
    if (analytics::crypto::pair_name(pair).base == "BTC")
        read_history(pair, true);
    else
        fetch_klines(pair);
}

void CandleLoader::read_history(const std::string& pair, bool populate) {
    // populate is true only on the first read. After populate-btc-ohlcv runs, the second read
    // passes false, so a table that is still empty falls to klines instead of looping.
    data_.backend().from("btc_price_history").select("*").order("date", true).get(
        [weak = weak_from_this(), pair, populate](Result<QueryResult> r) {
            auto self = weak.lock();
            // Answers for a pair that is no longer shown are dropped.
            if (!self || self->pair_ != pair) return;
            if (!r) {
                // Without the stored history the exchange's daily klines serve.
                log::warn("[Crypto] Failed to fetch OHLCV for {}: {}", pair, r.error().message);
                return self->fetch_klines(pair);
            }
            auto candles = read_price_history(r->data);
            if (!candles.empty()) return self->set(pair, std::move(candles));
            if (!populate) return self->fetch_klines(pair);
            invoke_with_auth(self->data_.backend(), "populate-btc-ohlcv", {}, [weak, pair](CallResult c) {
                auto self = weak.lock();
                if (!self || self->pair_ != pair) return;
                // Only the call's own error counts; any answer body is ignored, and the table is
                // read again.
                if (c.error) {
                    log::warn("[Crypto] Failed to fetch OHLCV for {}: {}", pair, *c.error);
                    return self->fetch_klines(pair);
                }
                self->read_history(pair, false);
            });
        });
}

void CandleLoader::fetch_klines(const std::string& pair) {
    // Asks for up to 365 daily klines from the REST base in endpoints_.
    get_json(*http_, endpoints_.rest + "/api/v3/klines?symbol=" + pair + "&interval=1d&limit=365",
             [weak = weak_from_this(), pair](Result<json::value> r) {
                 auto self = weak.lock();
                 if (!self || self->pair_ != pair) return;  // a pair no longer shown
                 if (!r) {
                     log::warn("[Crypto] Failed to fetch OHLCV for {}: {}", pair, r.error().message);
                     // The run's copy, when one shows, stays.
                     if (!std::exchange(self->loading_, false)) return;
                     // on_change runs only when loading_ was true, so a failure while a copy is
                     // shown draws nothing new.
                     if (self->on_change_) self->on_change_();
                     return;
                 }
                 self->set(pair, read_klines(*r));
             });
}

void CandleLoader::set(const std::string& pair, std::vector<analytics::Candle> candles) {
    const bool was_loading = std::exchange(loading_, false);
    // The run-wide copy is renewed before the comparison, so even an unchanged answer refreshes
    // its stamp.
    candles_seen().insert_or_assign(pair, Copy<std::vector<analytics::Candle>>{candles, data_.clock().steady()});
    // The same candles again change nothing: no panel is drawn anew.
    if (!was_loading && same_candles(candles, candles_)) return;
    candles_ = std::move(candles);
    // A real change bumps version_ so dependants can tell one candle list from the next.
    ++version_;
    if (on_change_) on_change_();
}

// --- coin facts ----------------------------------------------------------------------------

std::shared_ptr<CoinFactsLoader> CoinFactsLoader::create(DataServices& data, ExchangeEndpoints endpoints,
                                                         std::function<void()> on_change) {
    return std::shared_ptr<CoinFactsLoader>(new CoinFactsLoader(data, std::move(endpoints), std::move(on_change)));
}

CoinFactsLoader::CoinFactsLoader(DataServices& data, ExchangeEndpoints endpoints, std::function<void()> on_change)
    : data_(data),
      endpoints_(std::move(endpoints)),
      on_change_(std::move(on_change)),
      http_(std::make_unique<net::HttpClient>(data.loop())) {}

CoinFactsLoader::~CoinFactsLoader() = default;

void CoinFactsLoader::load(std::string base) {
    base = base::upper_ascii(base);
    // Facts clear only on a coin change; loading the same coin again keeps them shown.
    if (base != base_) facts_.reset();
    base_ = std::move(base);
    // The run's copy shows at once; it is asked for again now only when it is a period old.
    const auto& seen = facts_seen();
    const auto it = seen.find(base_);
    if (it != seen.end()) facts_ = it->second.value;
    // A copy exactly one period old counts as due.
    if (it == seen.end() || data_.clock().steady() - it->second.at >= period) fetch();
    // Each load sets a new repeating timer. Ticks while dormant are skipped, not deferred.
    timer_ = data_.clock().call_every(period, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->data_.activity().is_dormant()) self->fetch();
    });
}

void CoinFactsLoader::stop() {
    timer_.cancel();
    // Bumping request_ makes an answer in flight mismatch, so it is dropped.
    ++request_;
}

void CoinFactsLoader::fetch() {
    // With no aggregator endpoint, there is no request and the facts stay as they are.
    if (endpoints_.aggregator.empty()) return;
    // Each fetch takes a new number, so only the latest request's answer is applied.
    const auto request = ++request_;
    // The coin is captured so the log and the cache key use the coin that was asked for, even if
    // base_ changes meanwhile.
    const std::string base = base_;
    get_json(*http_,
             endpoints_.aggregator + "/api/v3/coins/" + analytics::crypto::coin_id(base) +
                 "?localization=false&tickers=false&community_data=false&developer_data=false",
             [weak = weak_from_this(), request, base](Result<json::value> r) {
                 auto self = weak.lock();
                 if (!self || request != self->request_) return;
                 // A failure keeps the current facts and does not notify.
                 if (!r) return log::warn("[CryptoInfoPanel] CoinGecko error for {}: {}", base, r.error().message);
                 self->facts_ = read_coin_facts(*r, base);
                 facts_seen().insert_or_assign(base, Copy<CoinFacts>{*self->facts_, self->data_.clock().steady()});
                 if (self->on_change_) self->on_change_();
             });
}

// --- pair search ---------------------------------------------------------------------------

std::shared_ptr<PairSearch> PairSearch::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<PairSearch>(new PairSearch(data, std::move(on_change)));
}

PairSearch::PairSearch(DataServices& data, std::function<void()> on_change)
    : data_(data), on_change_(std::move(on_change)) {}

PairSearch::~PairSearch() { stop(); }

void PairSearch::stop() {
    following_ = false;
    // Dropping the listener ends the dormant notifications that would otherwise rejoin the
    // channel.
    dormant_sub_.reset();
    leave();
}

void PairSearch::start() {
    const PairsCopy& copy = pairs_copy();
    // A nonempty copy younger than module_copy_age is used with no request.
    if (!copy.pairs.empty() && data_.clock().steady() - copy.at < module_copy_age) {
        pairs_ = copy.pairs;
    } else {
        pairs_ = copy.pairs;  // the last copy stays until a fresh one comes
        loading_ = true;
        BackendClient& backend = data_.backend();
        // The request goes through the data services' dedup fetch, keyed "crypto:pairs", with its
        // cache lifetime set to dedup_age.
        data_.dedup().fetch(
            "crypto:pairs",
            [&backend](JsonReply reply) {
                invoke_with_auth(backend, "api-crypto-pairs", {}, [reply](CallResult r) {
                    // A call error is passed on together with its status.
                    if (r.error) return reply(fail(*r.error, r.status));
                    reply(std::move(r.data));
                });
            },
            {.cache_ttl = dedup_age},
            [weak = weak_from_this()](Result<json::value> r) {
                auto self = weak.lock();
                if (!self) return;
                self->loading_ = false;
                if (!r) {
                    log::warn("[CryptoSearch] Failed to fetch pairs: {}", r.error().message);
                } else if (const json::value* d = base::json_member(*r, "data")) {
                    self->pairs_ = read_search_pairs(*d);
                    // A success renews the run-wide copy and its stamp.
                    pairs_copy() = {self->pairs_, self->data_.clock().steady()};
                }
                if (self->on_change_) self->on_change_();
            });
    }
    // following_ keeps repeated start() calls from registering a second dormant listener.
    if (!following_) {
        following_ = true;
        // Channels go while the front end is dormant (the Activity manager removes them all)
        // and come back when it wakes.
        dormant_sub_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
            auto self = weak.lock();
            if (!self) return;
            if (dormant) return self->leave();
            self->join();
        });
    }
    // join() does nothing while a channel is held or the front end is dormant.
    join();
}

void PairSearch::leave() {
    if (channel_) data_.realtime().remove_channel(channel_);
    channel_.reset();
}

void PairSearch::join() {
    if (!channel_ && !data_.activity().is_dormant()) {
        channel_ = data_.realtime().channel("crypto-prices");
        channel_->on_broadcast("price-update", [weak = weak_from_this()](const BroadcastMessage& m) {
            auto self = weak.lock();
            if (!self) return;
            // n counts every entry in the update list, matched or not, so on_change runs even when
            // no held pair changed.
            const std::size_t n = self->apply_updates(m.payload);
            log::info("[CryptoRealtime] Received {} price updates", n);
            if (n > 0 && self->on_change_) self->on_change_();
        });
        channel_->subscribe();
    }
}

std::size_t PairSearch::apply_updates(const json::value& payload) {
    const json::value* list = base::json_member(payload, "prices");
    // Updates are read from `prices` or, failing that, from `pairs`. Anything else applies nothing
    // and returns 0.
    if (!list || !list->is_array()) list = base::json_member(payload, "pairs");
    if (!list || !list->is_array()) return 0;
    for (const auto& u : list->as_array()) {
        const auto symbol = base::json_text(u, "symbol");
        if (!symbol) continue;
        // The symbol is upper-cased before matching. Every pair with that symbol is updated, and a
        // missing field keeps its old number.
        const std::string sym = base::upper_ascii(*symbol);
        for (auto& p : pairs_) {
            if (p.symbol != sym) continue;
            if (auto v = base::json_number(u, "price")) p.price = *v;
            if (auto v = base::json_number(u, "priceChange24h")) p.price_change_24h = *v;
            if (auto v = base::json_number(u, "priceChangePercent24h")) p.price_change_percent_24h = *v;
            if (auto v = base::json_number(u, "volume24h")) p.volume_24h = *v;
        }
    }
    // Updated prices flow into the run-wide copy, but its stamp is left as it was.
    if (!pairs_.empty()) pairs_copy().pairs = pairs_;
    return list->as_array().size();
}

std::vector<SearchPair> PairSearch::search(std::string_view query_in) const {
    const std::string query = base::upper_ascii(query_in);
    std::vector<SearchPair> out;
    for (const auto& p : pairs_) {
        // An empty query returns the first 20 pairs in list order.
        if (query.empty()) {
            if (out.size() >= 20) break;
            out.push_back(p);
            continue;
        }
        // Otherwise the upper-cased query must appear in the symbol, base asset or name; "eth"
        // becomes "ETH" and matches a base asset "eth". At most 50 results are returned.
        if (p.symbol.find(query) != std::string::npos || base::upper_ascii(p.base_asset).find(query) != std::string::npos ||
            base::upper_ascii(p.name).find(query) != std::string::npos)
            out.push_back(p);
        if (out.size() >= 50) break;
    }
    return out;
}

}  // namespace zv::app::crypto
