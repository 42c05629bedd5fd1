/*
 * Implements the crypto page's market feed for one selected pair, plus the run-wide memory it
 * starts from. resolve_endpoints builds endpoints from the settings and fills any gaps from the
 * backend's demo config, which it caches for the run. MarketStream::start subscribes to sign-in
 * and dormancy changes, and both route into follow(). follow() opens or closes the combined
 * WebSocket and sets the REST polling period through schedule_polling, whose cycles go through the
 * request deduplicator. Stream and REST results update the current pair's state and the run-wide
 * maps, and late answers are dropped by comparing the pair and a socket attempt counter. Every
 * update goes through changed() and flush(), which limit announcements per kind of change.
 */
#include "app/crypto/market_stream.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <utility>

namespace zv::app::crypto {

namespace json = boost::json;
namespace ac = analytics::crypto;

namespace {

// The module's memory of the run: the last ticker and book per pair, the last market list.
std::map<std::string, Ticker, std::less<>>& tickers_seen() {
    // A function-local static, built on first use and outliving every MarketStream; the
    // transparent std::less<> lets last_ticker look up a string_view without building a string.
    static std::map<std::string, Ticker, std::less<>> m;
    return m;
}
std::map<std::string, ac::OrderBook, std::less<>>& books_seen() {
    static std::map<std::string, ac::OrderBook, std::less<>> m;
    return m;
}
std::vector<MarketRow>& market_seen() {
    static std::vector<MarketRow> m;
    return m;
}

// The demo market's endpoints as the backend last gave them, for the settings they were asked with.
struct KnownEndpoints {
    // The backend's base_url when the demo endpoints were asked, so a different backend misses the
    // cache.
    std::string backend;
    // The endpoints as built from the settings before any gap was filled; the next call's unfilled
    // endpoints must equal these for a cache hit.
    ExchangeEndpoints settings;
    ExchangeEndpoints endpoints;
};
std::optional<KnownEndpoints>& demo_endpoints_seen() {
    static std::optional<KnownEndpoints> e;
    return e;
}

// Case-sensitive prefix test; callers pass pair_, which is upper-cased. Decides both whether
// liquidation history is fetched and whether liquidations_loading_ starts true.
bool starts_with_btc(std::string_view pair) { return pair.starts_with("BTC"); }

// The exchange's error text ("Invalid symbol.") from an answer of a failed status.
std::string exchange_error(const net::HttpClientResponse& r) {
    boost::system::error_code ec;
    // A body that does not parse or lacks a text "msg" falls back to the status alone: "HTTP 502"
    // rather than "HTTP 400: Invalid symbol.".
    const json::value v = json::parse(r.body, ec);
    if (!ec)
        if (auto msg = base::json_text(v, "msg")) return fmt::format("HTTP {}: {}", r.status, *msg);
    return fmt::format("HTTP {}", r.status);
}

}  // namespace

std::optional<Ticker> last_ticker(std::string_view pair) {
    const auto& m = tickers_seen();
    // Returns a copy, so later stream updates do not change what the caller holds; keys are
    // upper-case pairs, so the lookup is exact-match.
    if (auto it = m.find(pair); it != m.end()) return it->second;
    return std::nullopt;
}

std::optional<ac::OrderBook> last_book(std::string_view pair) {
    const auto& m = books_seen();
    if (auto it = m.find(pair); it != m.end()) return it->second;
    return std::nullopt;
}

void resolve_endpoints(DataServices& data, const MarketSettings& settings,
                       std::function<void(Result<ExchangeEndpoints>)> done) {
    // demo starts false here and becomes true only when the backend fills one of the fields.
    ExchangeEndpoints e{.rest = settings.exchange_rest.url,
                        .futures_rest = settings.exchange_futures_rest.url,
                        .stream = settings.exchange_stream.url,
                        .aggregator = settings.aggregator.url,
                        .demo = false};
    // futures_rest may stay empty, since rest_cycle falls back to rest; done then runs
    // synchronously, inside this call.
    if (!e.rest.empty() && !e.stream.empty() && !e.aggregator.empty()) return done(e);
    // The demo market's endpoints, as the backend that serves it knows them: asked once and
    // then answered at once, so a page starts its loaders as its request arrives. The
    // backend is asked again when the settings changed, and after an answer that failed.
    const std::string backend = data.backend().config().base_url;
    // A hit needs the same backend and the same settings-derived endpoints; done again runs
    // synchronously.
    if (const auto& known = demo_endpoints_seen(); known && known->backend == backend && known->settings == e)
        return done(known->endpoints);
    invoke_with_auth(data.backend(), "get-exchange-config", {}, [e, backend, done = std::move(done)](CallResult r) mutable {
        // Failures are not cached, so the next resolve asks the backend again.
        if (r.error) return done(fail("The demo exchange is not available: " + *r.error, r.status));
        // Copied before any field is filled, so it matches what the next call builds from
        // unchanged settings.
        const ExchangeEndpoints asked = e;
        auto field = [&](std::string_view key) { return base::json_text(r.data, key).value_or(""); };
        // Only empty fields are filled; a missing key gives "". For example, with rest set in the
        // settings and stream empty, rest is kept, stream comes from "exchangeStream", and demo
        // becomes true.
        if (e.rest.empty()) e.rest = field("exchangeRest"), e.demo = true;
        if (e.stream.empty()) e.stream = field("exchangeStream"), e.demo = true;
        if (e.aggregator.empty()) e.aggregator = field("aggregator"), e.demo = true;
        // The aggregator may still be empty here; only rest and stream are required, and this
        // failure is not cached either.
        if (e.rest.empty() || e.stream.empty()) return done(fail("The demo exchange is not running"));
        demo_endpoints_seen() = KnownEndpoints{backend, asked, e};
        done(e);
    });
}

void forget_demo_endpoints() { demo_endpoints_seen().reset(); }

std::shared_ptr<MarketStream> MarketStream::create(DataServices& data, ExchangeEndpoints endpoints,
                                                   MarketStreamOptions options) {
    // Plain new because the constructor is private; the object must live in a shared_ptr because
    // every callback holds weak_from_this().
    return std::shared_ptr<MarketStream>(new MarketStream(data, std::move(endpoints), std::move(options)));
}

MarketStream::MarketStream(DataServices& data, ExchangeEndpoints endpoints, MarketStreamOptions options)
    : data_(data),
      clock_(data.clock()),
      endpoints_(std::move(endpoints)),
      options_(std::move(options)),
      http_(std::make_unique<net::HttpClient>(data.loop())),
      socket_(std::make_unique<net::WebSocketClient>(data.loop())) {}

MarketStream::~MarketStream() {
    started_ = false;
    close_socket();
    // Shared requests in flight are answered (as failed) so that the deduplicator's other
    // callers are not left waiting on a client that is gone.
    auto pending = std::move(in_flight_);
    in_flight_.clear();
    http_.reset();
    for (auto& [id, reply] : pending) reply(fail("Cancelled"));
}

bool MarketStream::signed_in() const { return data_.backend().session().has_value(); }
bool MarketStream::dormant() const { return data_.activity().is_dormant(); }
bool MarketStream::stream_allowed() const {
    // A spot-only pair never streams and is served by REST alone; an empty pair also keeps the
    // socket shut.
    return started_ && signed_in() && !dormant() && !spot_only_ && !endpoints_.stream.empty() && !pair_.empty();
}

std::optional<base::Millis> MarketStream::poll_period() const {
    // nullopt whenever no poll timer is running, for example while dormant or before start.
    if (!poll_timer_.active()) return std::nullopt;
    return period_;
}

void MarketStream::start(std::string pair) {
    // A second start acts as set_pair, so subscriptions are never doubled.
    if (started_) return set_pair(std::move(pair));
    started_ = true;
    pair_ = base::upper_ascii(pair);
    // Any auth event runs follow(true), which reconnects or closes the stream and runs a REST
    // cycle at once. Waking from dormancy does the same, while falling dormant takes follow's
    // dormant branch.
    auth_ = data_.backend().on_auth_change([weak = weak_from_this()](AuthEvent, const Session*) {
        if (auto self = weak.lock()) self->follow(true);
    });
    dormant_sub_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        if (auto self = weak.lock()) self->follow(!dormant);
    });
    begin_pair();
}

void MarketStream::set_pair(std::string pair_in) {
    std::string pair = base::upper_ascii(pair_in);
    // An empty or unchanged pair is ignored; before start only pair_ changes.
    if (pair == pair_ || pair.empty()) return;
    log::info("[MasterStream] Symbol changed: {} -> {}", pair_, pair);
    pair_ = std::move(pair);
    if (started_) begin_pair();
}

void MarketStream::stop() {
    // connected_ is set directly rather than through set_connected, so stopping announces nothing
    // and reschedules no polling. REST answers still in flight are then dropped by their started_
    // checks.
    started_ = false;
    auth_.reset();
    dormant_sub_.reset();
    poll_timer_.cancel();
    reconnect_timer_.cancel();
    push_timer_.cancel();
    close_socket();
    connected_ = false;
}

void MarketStream::refresh() {
    if (started_ && !dormant()) rest_cycle();
}

void MarketStream::begin_pair() {
    // 1. The old pair's stream and reconnect go; the new pair starts from what the run kept.
    close_socket();
    reconnect_timer_.cancel();
    connected_ = false;
    spot_only_ = false;
    // Zero means no exchange time yet, so the first REST depth snapshot is always accepted.
    book_time_ = 0;
    ticker_ = last_ticker(pair_);
    book_ = last_book(pair_);
    market_ = market_seen();
    // Clearing the ledger and seeded_answer_ makes the next backend liquidation answer seed the
    // new pair, even when the deduplicator returns the value it already has.
    ledger_.clear();
    liquidations_.reset();
    seeded_answer_.reset();
    liquidations_loading_ = starts_with_btc(pair_);
    error_.reset();
    loading_ = true;
    // Everything is marked changed so the panels redraw from the kept data before any answer
    // arrives.
    changed({.ticker = true, .book = true, .liquidations = true, .market = true, .status = true});
    follow(true);
}

void MarketStream::follow(bool cycle_now) {
    if (!started_) return;
    if (dormant()) {
        // Logged once per dormant stretch; dormant_logged_ is cleared on the next awake call.
        if (!dormant_logged_) log::info("[MasterStream] Dormant mode - skipping WebSocket connection");
        dormant_logged_ = true;
        poll_timer_.cancel();
        reconnect_timer_.cancel();
        close_socket();
        // set_connected calls schedule_polling, which returns early while dormant, so no poll
        // timer restarts here.
        set_connected(false);
        return;
    }
    dormant_logged_ = false;
    if (stream_allowed()) {
        // Connects only when no socket is open and no reconnect is waiting, so repeated auth or
        // wake events never open a second socket.
        if (!socket_active_ && !reconnect_timer_.active()) connect();
    } else {
        reconnect_timer_.cancel();
        close_socket();
        set_connected(false);
    }
    schedule_polling(cycle_now);
}

void MarketStream::schedule_polling(bool cycle_now) {
    if (!started_ || dormant()) return;
    // For example: signed out gives 60000 ms; signed in and connected gives 5000 ms; signed in
    // with the stream down gives 2000 ms.
    const base::Millis period = !signed_in() ? signed_out_period : connected_ ? connected_period : disconnected_period;
    // Otherwise the running timer keeps its phase, so set_connected(false) on an unchanged period
    // does not restart the count.
    if (cycle_now || period != period_ || !poll_timer_.active()) {
        period_ = period;
        poll_timer_ = clock_.call_every(period, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->rest_cycle();
        });
    }
    // The immediate cycle runs in addition to the timer's first tick.
    if (cycle_now) rest_cycle();
}

void MarketStream::http_get(std::string url, std::function<void(Result<json::value>)> done) {
    // Each request gets its own id, so the destructor can fail any reply that is still waiting.
    const std::uint64_t id = ++next_request_;
    in_flight_.emplace(id, std::move(done));
    http_->request({.url = std::move(url), .timeout = base::Millis(15'000)},
                   [weak = weak_from_this(), id](Result<net::HttpClientResponse> r) {
                       auto self = weak.lock();
                       if (!self) return;
                       auto it = self->in_flight_.find(id);
                       if (it == self->in_flight_.end()) return;
                       // The reply is taken out of the map before it runs, so it is called once.
                       auto reply = std::move(it->second);
                       self->in_flight_.erase(it);
                       if (!r) return reply(r.error());
                       // Any status outside 200–299 fails with the exchange's own message and
                       // keeps the status, which rest_cycle inspects for 400 and 0.
                       if (r->status < 200 || r->status >= 300) return reply(fail(exchange_error(*r), r->status));
                       boost::system::error_code ec;
                       json::value v = json::parse(r->body, ec);
                       if (ec) return reply(fail("Unreadable answer: " + ec.message(), r->status));
                       reply(std::move(v));
                   });
}

void MarketStream::get_json(std::string key, std::string url, base::Millis ttl,
                            std::function<void(Result<json::value>)> done) {
    // The fetch runs at once inside fetch() or not at all, while this stream exists.
    data_.dedup().fetch(
        std::move(key), [this, url = std::move(url)](JsonReply reply) { http_get(url, std::move(reply)); },
        {.cache_ttl = ttl}, std::move(done));
}

void MarketStream::rest_cycle() {
    if (!started_) return;
    ++cycles_;
    const std::string pair = pair_;
    const std::int64_t sent_ms = clock_.now_ms();
    // Answers are tied to the pair they were asked for; the lambda yields the stream only if it is
    // still alive, started and on that pair.
    auto stale = [weak = weak_from_this(), pair]() -> std::shared_ptr<MarketStream> {
        auto self = weak.lock();
        if (!self || !self->started_) return nullptr;
        if (self->pair_ != pair) {
            log::info("[MasterStream] Discarding stale REST data for {}, current is {}", pair, self->pair_);
            return nullptr;
        }
        return self;
    };
    const std::string& futures_host = endpoints_.futures_rest.empty() ? endpoints_.rest : endpoints_.futures_rest;
    const std::string futures = spot_only_ ? endpoints_.rest + "/api/v3" : futures_host + "/fapi/v1";
    // A different key prefix keeps spot and futures answers for the same pair from sharing one
    // deduplicated entry.
    const std::string prefix = spot_only_ ? "crypto:spot-" : "crypto:";

    // The ticker; a pair the futures market does not list is read from spot instead.
    get_json(prefix + "ticker:" + pair, futures + "/ticker/24hr?symbol=" + pair, base::Millis(2000),
             [stale, pair](Result<json::value> r) {
                 auto self = stale();
                 if (!self) return;
                 if (!r) {
                     // A 400 from futures switches the pair to spot for good and reruns the cycle
                     // at once with spot URLs. The futures depth request's 400 is then ignored
                     // quietly below.
                     if (!self->spot_only_ && r.error().status == 400) {
                         log::warn("[MasterStream] {} has no futures market here; using spot prices", pair);
                         self->spot_only_ = true;
                         self->reconnect_timer_.cancel();
                         self->close_socket();
                         self->set_connected(false);
                         self->rest_cycle();
                         return;
                     }
                     log::warn("[MasterStream] REST ticker error for {}: {}", pair, r.error().message);
                     // The demo exchange did not answer at all: the next page asks where it is.
                     if (r.error().status == 0 && self->endpoints_.demo) forget_demo_endpoints();
                     // A 400 from spot as well means the pair is unknown, so loading ends with an
                     // error instead of spinning.
                     if (self->spot_only_ && r.error().status == 400) {
                         self->error_ = pair + " is not traded on this exchange";
                         self->loading_ = false;
                         self->changed({.status = true});
                     }
                     return;
                 }
                 if (auto t = read_rest_ticker(*r, self->clock_.now_ms())) {
                     self->ticker_ = *t;
                     tickers_seen()[pair] = *t;
                     // The status changed only when loading ended (panels that show it are pushed then).
                     const bool was_loading = std::exchange(self->loading_, false);
                     self->changed({.ticker = true, .status = was_loading});
                 }
             });

    get_json(prefix + "orderbook:" + pair, futures + "/depth?symbol=" + pair + "&limit=100", base::Millis(2000),
             [stale, pair, sent_ms](Result<json::value> r) {
                 auto self = stale();
                 if (!self) return;
                 if (!r) {
                     if (r.error().status != 400) log::warn("[MasterStream] REST depth error for {}: {}", pair, r.error().message);
                     return;
                 }
                 auto book = read_book(*r, "bids", "asks", self->clock_.now_ms());
                 if (!book) return;
                 // A snapshot never replaces a newer book from the stream: by the exchange's
                 // time when it gives one, else by when the snapshot was asked for.
                 const std::int64_t t = base::json_integer(*r, "T").value_or(0);
                 // For example, with a streamed book at T=1000, a snapshot at T=900 is dropped and
                 // one at T=1100 is shown. A snapshot without T is kept only if it was asked for
                 // after the last streamed book arrived.
                 if (self->book_time_ != 0 && (t != 0 ? t <= self->book_time_ : sent_ms <= self->book_received_))
                     return;
                 // book_received_ is left alone, so it keeps tracking stream arrivals only.
                 if (t != 0) self->book_time_ = t;
                 self->book_ = std::move(*book);
                 books_seen()[pair] = *self->book_;
                 self->changed({.book = true});
             });

    // The heat map's spot list: prices and 24-hour figures fetched together.
    const std::string spot = endpoints_.rest + "/api/v3";
    // The key has no pair in it: one spot list is shared by every stream and every pair.
    data_.dedup().fetch(
        "crypto:market",
        // The fetch runs at once inside fetch(), while this stream exists.
        [this, spot](JsonReply reply) {
            auto both = std::make_shared<std::pair<std::optional<json::value>, std::optional<json::value>>>();
            // Only the first failure replies; whatever arrives after it is ignored. A success is
            // held until its partner arrives, and then both go out as one {"prices","daily"}
            // object.
            auto failed = std::make_shared<bool>(false);
            auto finish = [both, failed, reply](bool first, Result<json::value> r) {
                if (*failed) return;
                if (!r) {
                    *failed = true;
                    return reply(r.error());
                }
                (first ? both->first : both->second) = std::move(*r);
                if (both->first && both->second)
                    reply(json::value(json::object{{"prices", *both->first}, {"daily", *both->second}}));
            };
            http_get(spot + "/ticker/price", [finish](Result<json::value> r) { finish(true, std::move(r)); });
            http_get(spot + "/ticker/24hr", [finish](Result<json::value> r) { finish(false, std::move(r)); });
        },
        {.cache_ttl = base::Millis(5000)},
        [weak = weak_from_this()](Result<json::value> r) {
            auto self = weak.lock();
            // There is no pair check here, since the list does not depend on the selected pair.
            if (!self || !self->started_) return;
            if (!r) return log::warn("[MasterStream] REST market tickers error: {}", r.error().message);
            auto rows = read_market(r->at("prices"), r->at("daily"));
            // An empty list keeps the previous rows both on screen and in the run's memory.
            if (rows.empty()) return;
            market_seen() = rows;
            self->market_ = std::move(rows);
            self->changed({.market = true});
        });

    if (starts_with_btc(pair)) refresh_liquidations();
}

void MarketStream::refresh_liquidations() {
    const std::string pair = pair_;
    BackendClient& backend = data_.backend();
    data_.dedup().fetch(
        "crypto:liquidations:" + pair,
        [&backend](JsonReply reply) {
            log::info("[MasterStream] Fetching liquidation data from edge function...");
            invoke_with_auth(backend, "fetch-btc-liquidations", {}, [reply](CallResult r) {
                if (r.error) {
                    log::warn("[MasterStream] Liquidations edge function error: {}", *r.error);
                    return reply(fail(*r.error, r.status));
                }
                reply(std::move(r.data));
            });
        },
        {.cache_ttl = base::Millis(60'000)},
        [weak = weak_from_this(), pair](Result<json::value> r) {
            auto self = weak.lock();
            if (!self || !self->started_) return;
            if (self->pair_ != pair) {
                log::info("[MasterStream] Discarding stale REST data for {}, current is {}", pair, self->pair_);
                return;
            }
            // The first answer, or its failure, ends the loading.
            const bool first = std::exchange(self->liquidations_loading_, false);
            if (!r) {
                log::warn("[MasterStream] REST liquidations error: {}", r.error().message);
                if (first) self->changed({.liquidations = true});
                return;
            }
            // A shared answer seen before (the deduplicator keeps it for 60 s) changes nothing.
            if (self->seeded_answer_ && *self->seeded_answer_ == *r) return;
            self->seeded_answer_ = *r;
            auto records = read_backend_liquidations(*r, self->clock_.now_ms());
            // An empty answer never wipes a ledger that already holds streamed records; with both
            // empty, the empty ledger is seeded and liquidations_ becomes non-null.
            if (records.empty() && !self->ledger_.empty()) {
                if (first) self->changed({.liquidations = true});
                return;
            }
            log::info("[MasterStream] Hydrating liquidations from edge function");
            const std::int64_t now = self->clock_.now_ms();
            // The backend's hours account for everything up to its answer; records streamed
            // before it are not counted again, later ones add to it.
            self->ledger_.seed(std::move(records), now, now);
            self->liquidations_ = self->ledger_.state(now);
            self->changed({.liquidations = true});
        });
}

void MarketStream::connect() {
    if (!stream_allowed()) return;
    // The attempt number ties this socket's callbacks to it; close_socket and on_close bump
    // attempt_, which silences the socket afterwards.
    const std::uint64_t attempt = ++attempt_;
    ++connects_;
    socket_active_ = true;
    const std::string lp = base::lower_ascii(pair_);
    // For example, "ETHUSDT" gives
    // "/stream?streams=ethusdt@ticker/ethusdt@depth20@100ms/ethusdt@forceOrder".
    const std::string url =
        endpoints_.stream + "/stream?streams=" + lp + "@ticker/" + lp + "@depth20@100ms/" + lp + "@forceOrder";
    log::info("[MasterStream] Connecting to combined stream for {}: {}", pair_, url);
    // Wraps a member function so that it runs only if the stream is alive and still on this
    // attempt, with the attempt passed as the first argument.
    auto guard = [weak = weak_from_this(), attempt](auto fn) {
        return [weak, attempt, fn](auto&&... args) {
            auto self = weak.lock();
            if (self && self->attempt_ == attempt) (self.get()->*fn)(attempt, std::forward<decltype(args)>(args)...);
        };
    };
    socket_->connect(url, {.on_open = guard(&MarketStream::on_open),
                           .on_message = guard(&MarketStream::on_message),
                           .on_close = guard(&MarketStream::on_close)});
}

void MarketStream::close_socket() {
    ++attempt_;  // late events of the closed socket are dropped
    // close() is called only for a socket that is open or opening, so a second close_socket sends
    // nothing.
    if (socket_active_) socket_->close(net::close_code::normal, "Client disconnect");
    socket_active_ = false;
}

void MarketStream::on_open(std::uint64_t) {
    error_.reset();
    // set_connected also slows polling to connected_period.
    set_connected(true);
}

void MarketStream::on_message(std::uint64_t, std::string_view text) {
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) {
        log::warn("[MasterStream] Parse error: {}", ec ? ec.message() : std::string("not an object"));
        return;
    }
    const std::string stream = base::json_text(v, "stream").value_or("");
    const json::value* data = base::json_member(v, "data");
    if (!data) return;
    // Only the current pair's streams count.
    if (!stream.starts_with(base::lower_ascii(pair_) + "@")) return;
    const std::int64_t now = clock_.now_ms();
    if (stream.find("@ticker") != std::string::npos) {
        if (auto t = read_stream_ticker(*data, now)) {
            ticker_ = *t;
            tickers_seen()[pair_] = *t;
            const bool was_loading = std::exchange(loading_, false);
            changed({.ticker = true, .status = was_loading});
        }
    } else if (stream.find("@depth") != std::string::npos) {
        if (auto book = read_book(*data, "b", "a", now)) {
            // Without an exchange time the arrival time stands in as the book's time, so later
            // REST snapshots compare against it.
            book_time_ = base::json_integer(*data, "T").value_or(now);
            book_received_ = now;
            book_ = std::move(*book);
            books_seen()[pair_] = *book_;
            changed({.book = true});
        }
    } else if (stream.find("@forceOrder") != std::string::npos) {
        if (auto rec = read_force_order(*data)) {
            ledger_.add_streamed(std::move(*rec), now);
            liquidations_ = ledger_.state(now);
            changed({.liquidations = true});
        }
    }
}

void MarketStream::on_close(std::uint64_t, std::uint16_t code, std::string_view reason) {
    const bool was_open = connected_;
    socket_active_ = false;
    ++attempt_;
    // A socket that never opened counts as an error even on a normal close code.
    if (!was_open || code != net::close_code::normal) {
        log::warn("[MasterStream] WebSocket error: {} {}", code, reason);
        error_ = "WebSocket connection error";
    }
    set_connected(false);
    changed({.status = true});
    // One reconnect timer at a time; a pair change, stop() or dormancy cancels it.
    if (stream_allowed()) {
        log::info("[MasterStream] Stream closed for {}; reconnecting in 5s", pair_);
        // The timer carries the pair it was set for and does nothing if the pair changed or a
        // socket is already open. When streaming is not allowed (stopped, signed out, dormant or
        // spot-only), no reconnect is set.
        reconnect_timer_ = clock_.call_after(reconnect_delay, [weak = weak_from_this(), pair = pair_] {
            auto self = weak.lock();
            if (self && self->pair_ == pair && !self->socket_active_) self->connect();
        });
    }
}

void MarketStream::set_connected(bool connected) {
    // Unchanged values return early, so repeated calls neither re-announce nor reschedule polling.
    if (connected == connected_) return;
    connected_ = connected;
    changed({.status = true});
    // The polling period follows the connection.
    schedule_polling(false);
}

void MarketStream::changed(MarketChanges c) {
    // Flags accumulate in pending_ until flush lets each kind out.
    pending_.ticker |= c.ticker;
    pending_.book |= c.book;
    pending_.liquidations |= c.liquidations;
    pending_.market |= c.market;
    pending_.status |= c.status;
    flush();
}

// Each kind of change is announced at most ten times in any second, on its own schedule: a
// ticker announced a moment ago does not hold back the next book, and a book that arrives
// early (after a late one) goes out at once while the second still has room.
void MarketStream::flush() {
    const base::Millis now = clock_.steady();
    // The order here is the index into last_pushes_, one deque per kind.
    bool MarketChanges::*const kinds[] = {&MarketChanges::ticker, &MarketChanges::book, &MarketChanges::liquidations,
                                          &MarketChanges::market, &MarketChanges::status};
    MarketChanges due;
    bool any = false;
    std::optional<base::Millis> next;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        if (!(pending_.*kinds[i])) continue;
        auto& pushes = last_pushes_[i];
        const base::Millis at =
            pushes.size() < max_pushes_per_second ? now : pushes.front() + base::Millis(1000);
        if (at <= now) {
            due.*kinds[i] = true;
            pending_.*kinds[i] = false;
            if (pushes.size() == max_pushes_per_second) pushes.pop_front();
            pushes.push_back(now);
            any = true;
        } else if (!next || at < *next) {
            next = at;
        }
    }
    // The timer is replaced only if none is running or this kind is due sooner; push_due_
    // remembers when the running one fires.
    if (next && (!push_timer_.active() || *next < push_due_)) {
        push_due_ = *next;
        push_timer_ = clock_.call_after(*next - now, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flush();
        });
    }
    // Only the kinds that were let out are reported; held kinds stay in pending_ for the timer.
    if (any && options_.on_change) options_.on_change(due);
}

}  // namespace zv::app::crypto
