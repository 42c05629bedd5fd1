/*
 * Keeps one snapshot of a stock symbol's price, company data, candles and news, filled by three
 * sources that race each other: stored database rows, the backend function call made through the
 * request deduplicator, and live price feeds. set_symbol resets the snapshot through fetch and
 * shows a deduplicator answer that is still young. It then queries the stored rows and calls
 * follow_session, which starts the refresh timer and the feeds only while a session exists. Every
 * asynchronous callback holds a weak pointer and checks stopped_ and the current symbol before it
 * touches the snapshot. answered_ stops stored rows that arrive late from overwriting fields the
 * function already filled, and every snapshot change is followed by changed(), which notifies the
 * on_change listeners.
 */
#include "app/equities/financial_data.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/equities/market_hours.hpp"
#include "app/equities/quote_stream.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zv::app::equities {

namespace json = boost::json;

namespace {

// Rejects NaN, infinities, zero and negative prices, so a feed update carrying one of them never
// reaches the snapshot.
bool usable_price(const PriceUpdate& u) { return std::isfinite(u.price) && u.price > 0; }

// fetch and the peek in set_symbol build the same key, so both use the deduplicator's one entry
// for a symbol; for example, "MSFT" gives "financial-data:MSFT".
std::string dedup_key(const std::string& symbol) { return "financial-data:" + symbol; }

}  // namespace

// Construction goes through create because start_following needs weak_from_this, which only yields
// a usable pointer once a shared_ptr owns the object.
std::shared_ptr<FinancialData> FinancialData::create(DataServices& data, FinancialDataOptions options) {
    // The constructor is private, so make_shared cannot reach it and plain new is used.
    auto self = std::shared_ptr<FinancialData>(new FinancialData(data, std::move(options)));
    self->start_following();
    return self;
}

FinancialData::FinancialData(DataServices& data, FinancialDataOptions options)
    : data_(data), options_(std::move(options)) {}

FinancialData::~FinancialData() { stop(); }

void FinancialData::start_following() {
    // Each sign-in or sign-out runs follow_session again: signing out cancels the timer and drops
    // the feeds, and signing in starts them for the current symbol. The weak capture keeps the
    // subscription from holding the loader alive.
    auth_ = data_.backend().on_auth_change([weak = weak_from_this()](AuthEvent, const Session*) {
        if (auto self = weak.lock(); self && !self->stopped_) self->follow_session();
    });
}

void FinancialData::stop() {
    // stopped_ is set first because answers already in flight cannot be cancelled; their callbacks
    // check this flag and drop themselves.
    stopped_ = true;
    auth_.reset();
    refresh_timer_.cancel();
    stop_feeds();
}

base::Subscription FinancialData::on_change(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

void FinancialData::changed() { listeners_.notify(); }

void FinancialData::set_symbol(std::string_view requested) {
    if (stopped_) return;
    // Input that read_symbol cannot read is ignored, and the symbol already shown returns early,
    // so panels asking again never refetch.
    const auto read = base::read_symbol(requested);
    if (!read || *read == snapshot_.symbol) return;
    const std::string& symbol = *read;
    // The symbol is stored before fetch runs, so fetch's reset keeps it and answers that arrive
    // later are compared against it.
    snapshot_.symbol = symbol;
    // Feeds subscribed to the previous symbol are dropped here; follow_session at the end starts
    // new ones for this symbol.
    stop_feeds();
    fetch(symbol, true, Origin::first);  // clears what the previous symbol left
    // tick reads last_fetch_ to decide whether a closed-market tick is due.
    last_fetch_ = data_.clock().steady();
    // An answer for the symbol from a moment ago shows at once, as the stored rows would;
    // the forced fetch above replaces it. Young enough to count as live by the stored rows' rule.
    if (!answered_)
        if (const auto* recent = data_.dedup().peek(dedup_key(symbol), live_row_age))
            apply_answer(symbol, *recent, Origin::recent);
    // Stored rows are requested after the peek, so if a recent answer set answered_, the rows only
    // fill fields that answer left empty.
    load_stored_rows(symbol);
    follow_session();
}

void FinancialData::refresh_data(bool force) {
    // Without a symbol there is nothing to fetch, and refreshing after stop does nothing.
    if (stopped_ || snapshot_.symbol.empty()) return;
    fetch(snapshot_.symbol, force, Origin::user);
    last_fetch_ = data_.clock().steady();
}

void FinancialData::load_stored_rows(const std::string& symbol) {
    auto& db = data_.backend();
    // Each of the three queries below calls this first; it yields the loader only while it is
    // alive, not stopped and still on the queried symbol.
    auto current = [weak = weak_from_this(), symbol]() -> std::shared_ptr<FinancialData> {
        auto self = weak.lock();
        // An answer for a symbol the loader has left behind is dropped.
        if (!self || self->stopped_ || self->snapshot_.symbol != symbol) return nullptr;
        return self;
    };
    // A failed query is only logged: the snapshot, including loading, stays as it was.
    auto failed = [](const Error& e) { log::warn("[FinancialData] Error loading cached data: {}", e.message); };

    // The three queries run independently and may answer in any order, so each one checks
    // answered_ on its own.
    db.from("stock_prices")
        .select("*")
        .eq("symbol", symbol)
        .limit(1)
        .get([current, failed, symbol](Result<QueryResult> r) {
            auto self = current();
            if (!self) return;
            if (!r) return failed(r.error());
            if (!r->data.is_array() || r->data.as_array().empty()) return;
            auto quote = read_quote(r->data.as_array().front());
            if (!quote) return;
            if (self->answered_ && self->snapshot_.stock_price) return;  // the function's answer is newer
            const auto updated = base::parse_iso8601(quote->updated_at);
            const auto now = self->data_.clock().now();
            // An unparseable timestamp gives Millis::max, so the row counts as not live and its
            // age is logged as -1.
            const auto age = updated ? now - *updated : base::Millis::max();
            // For example, a row updated 120000 ms ago is below live_row_age (300000 ms), so it
            // shows as live; a row 600000 ms old shows as cached.
            const bool live = age < live_row_age;
            if (quote->symbol.empty()) quote->symbol = symbol;
            quote->is_live = live;
            self->snapshot_.stock_price = std::move(*quote);
            self->snapshot_.is_live = live;
            self->snapshot_.is_cached = !live;
            self->snapshot_.loading = false;
            // The age is rounded to whole seconds for the log; for example, 120400 ms gives 120.
            const long long seconds =
                updated ? static_cast<long long>(std::llround(static_cast<double>(age.count()) / 1000.0)) : -1;
            log::info("[FinancialData] SWR: Loaded cached price for {}, age: {}s, stale: {}", symbol, seconds,
                      live ? "false" : "true");
            self->changed();
        });
    db.from("company_data").select("*").eq("symbol", symbol).limit(1).get([current, failed](Result<QueryResult> r) {
        auto self = current();
        if (!self) return;
        if (!r) return failed(r.error());
        if (!r->data.is_array() || r->data.as_array().empty()) return;
        auto company = read_company(r->data.as_array().front());
        // Company rows give way to the function's answer only when that answer actually filled
        // company_data.
        if (!company || (self->answered_ && self->snapshot_.company_data)) return;
        self->snapshot_.company_data = std::move(*company);
        self->snapshot_.loading = false;
        self->changed();
    });
    db.from("historical_prices")
        .select("*")
        .eq("symbol", symbol)
        .order("date", false)
        .limit(90)
        .get([current, failed, symbol](Result<QueryResult> r) {
            auto self = current();
            if (!self) return;
            if (!r) return failed(r.error());
            auto candles = read_candles(r->data);
            // Stored candles are skipped when they are empty or when the function's answer already
            // supplied candles.
            if (candles.empty() || (self->answered_ && !self->snapshot_.historical_data.empty())) return;
            log::info("[FinancialData] SWR: Loaded {} historical points for {}", candles.size(), symbol);
            // set_candles bumps candles_version only when the series differs.
            self->set_candles(std::move(candles));
            self->snapshot_.loading = false;
            self->changed();
        });
}

void FinancialData::fetch(const std::string& symbol, bool force, Origin origin) {
    // fetched_symbol_ is tracked apart from snapshot_.symbol because set_symbol writes
    // snapshot_.symbol before calling fetch; this comparison is what detects a switch.
    if (symbol != fetched_symbol_) {
        // A new symbol: nothing of the previous one stays on screen.
        fetched_symbol_ = symbol;
        answered_ = false;
        const auto keep = snapshot_.symbol;
        const auto version = snapshot_.candles_version;
        snapshot_ = FinancialSnapshot{};
        snapshot_.symbol = keep;
        // The version keeps rising across the reset, so a view holding old candles sees a new
        // version even though the series is now empty; for example, version 4 becomes an empty
        // snapshot with version 5.
        snapshot_.candles_version = version + 1;
        snapshot_.loading = true;
        changed();
    }
    auto& backend = data_.backend();
    // The request runs under the symbol's deduplicator key with a 10 s cache lifetime; force goes
    // both to the deduplicator and to the backend as forceRefresh.
    data_.dedup().fetch(
        dedup_key(symbol),
        [&backend, symbol, force](JsonReply reply) {
            invoke_with_auth(
                backend, "api-financial-data", {.body = json::object{{"symbol", symbol}, {"forceRefresh", force}}},
                [reply](CallResult r) {
                    // An empty error text becomes a generic message, and the HTTP status is passed
                    // along with it.
                    if (r.error)
                        return reply(fail(r.error->empty() ? "Failed to fetch financial data" : *r.error, r.status));
                    // A reply that is not a JSON object counts as a failure.
                    if (!r.data.is_object()) return reply(fail("Failed to fetch"));
                    reply(std::move(r.data));
                });
        },
        {.cache_ttl = dedup_lifetime, .force_refresh = force},
        [weak = weak_from_this(), symbol, origin](JsonResult r) {
            auto self = weak.lock();
            if (!self || self->stopped_) return;
            // A slow answer for a symbol the user has left must not overwrite the snapshot of the
            // symbol now shown.
            if (self->snapshot_.symbol != symbol) {
                log::info("[FinancialData] Ignoring a late answer for {} (now showing {})", symbol,
                          self->snapshot_.symbol);
                return;
            }
            if (!r) {
                log::warn("[FinancialData] Error: {}", r.error().message);
                // Setting error makes first_answer_pending false, which releases a view's held
                // first render even though the fetch failed.
                self->snapshot_.error = r.error().message.empty() ? std::string("Failed to fetch") : r.error().message;
                self->snapshot_.loading = false;
                return self->changed();
            }
            self->apply_answer(symbol, *r, origin);
        });
}

// Merges rather than replaces: only the parts present and readable in the answer overwrite the
// snapshot, and the others keep what stored rows or earlier answers put there.
void FinancialData::apply_answer(const std::string& symbol, const json::value& answer, Origin origin) {
    auto& s = snapshot_;
    const auto* price = base::json_member(answer, "stockPrice");
    auto quote = price ? read_quote(*price) : std::nullopt;
    const auto* company_field = base::json_member(answer, "companyData");
    auto company = company_field ? read_company(*company_field) : std::nullopt;
    if (quote) {
        // A quote without an isLive flag is treated as live.
        const bool live = base::json_bool(answer, "isLive").value_or(true);
        if (quote->symbol.empty()) quote->symbol = symbol;
        quote->is_live = live;
        s.stock_price = std::move(*quote);
        s.is_live = live;
    }
    // is_cached is overwritten by every answer and falls back to false when the answer omits
    // "cached".
    s.is_cached = base::json_bool(answer, "cached").value_or(false);
    if (company) s.company_data = std::move(*company);
    if (const auto* history = base::json_member(answer, "historicalData")) {
        auto candles = read_candles(*history);
        // An empty candle list in the answer leaves the candles already held.
        if (!candles.empty()) set_candles(std::move(candles));
    }
    // News is replaced only by a non-empty array; otherwise earlier news stays.
    if (const auto* news = base::json_member(answer, "news"); news && news->is_array() && !news->as_array().empty()) {
        s.news = read_news(*news, "Financial News");
        // When source is "demo", every news item is tagged as demo.
        const bool demo = base::json_text(answer, "source") == "demo";
        for (NewsItem& n : s.news) n.demo = demo;
    }
    // Set even when the answer carried nothing usable; from here on, stored rows that arrive late
    // only fill fields that are still empty.
    answered_ = true;
    s.error.reset();
    s.loading = false;
    // The toast appears only when neither quote nor company data was readable and the fetch came
    // from set_symbol or refresh_data; timer fetches and recent answers stay silent.
    if (!quote && !company && (origin == Origin::first || origin == Origin::user) && options_.toast)
        options_.toast({.title = "Limited Data", .description = fmt::format("No data found for {}.", symbol)});
    changed();
}

void FinancialData::set_candles(analytics::CandleSeries candles) {
    auto& held = snapshot_.historical_data;
    // Compares field by field; ranges::equal also returns false when the two series differ in
    // length.
    const bool same = std::ranges::equal(held.candles(), candles.candles(), [](const auto& a, const auto& b) {
        return a.date == b.date && a.open_price == b.open_price && a.high_price == b.high_price &&
               a.low_price == b.low_price && a.close_price == b.close_price && a.volume == b.volume;
    });
    if (same) return;
    held = std::move(candles);
    // The version bump is how views learn that the candles changed, since the series object itself
    // is replaced in place.
    ++snapshot_.candles_version;
}

void FinancialData::tick() {
    // Like every poller, it rests while the application is dormant.
    if (stopped_ || snapshot_.symbol.empty() || data_.activity().is_dormant()) return;
    // Before any fetch, Millis::max makes the data count as stale.
    const auto since = last_fetch_ ? data_.clock().steady() - *last_fetch_ : base::Millis::max();
    // While the market is closed, a fetch runs only when the last one is more than stale_fetch_age
    // old. With ticks 60 s apart, a fetch at 0 s is skipped at the 300 s tick (not more than
    // 300000 ms) and next repeated at the 360 s tick.
    if (!us_market_open(data_.clock().now()) && since <= stale_fetch_age) return;
    // Not forced, and Origin::timer keeps an empty answer from showing the toast.
    fetch(snapshot_.symbol, false, Origin::timer);
    last_fetch_ = data_.clock().steady();
}

void FinancialData::follow_session() {
    if (stopped_) return;
    const bool signed_in = data_.backend().session().has_value();
    // Without a session or a symbol, the timer and the feeds are both shut down.
    if (!signed_in || snapshot_.symbol.empty()) {
        refresh_timer_.cancel();
        return stop_feeds();
    }
    // The timer is started only once, so repeated auth changes never stack timers.
    if (!refresh_timer_.active()) {
        refresh_timer_ = data_.clock().call_every(refresh_period, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->tick();
        });
    }
    // When options_.live is false, the loader relies on the timer alone.
    if (options_.live) start_feeds();
}

void FinancialData::start_feeds() {
    const auto& symbol = snapshot_.symbol;
    // The null checks make this idempotent; stop_feeds nulls both members on a symbol change, so
    // new feeds are created for the new symbol.
    if (!channel_) {
        channel_ = BroadcastMarket::create(data_, {.channel = "prices:stocks",
                                                   .symbols = {symbol},
                                                   .on_price =
                                                       [weak = weak_from_this()](const PriceUpdate& u) {
                                                           if (auto self = weak.lock()) self->apply_channel_update(u);
                                                       },
                                                   .log_prefix = "[Broadcast]",
                                                   .snapshots = false});
        channel_->start();
    }
    // The vendor stream is not started for crypto symbols; the channel serves both kinds.
    if (!vendor_ && !is_crypto_symbol(symbol)) {
        vendor_ =
            VendorQuoteStream::create(data_, {.symbols = {symbol},
                                              .on_updates =
                                                  [weak = weak_from_this()](const std::vector<PriceUpdate>& batch) {
                                                      auto self = weak.lock();
                                                      if (!self) return;
                                                      for (const auto& u : batch) self->apply_vendor_update(u);
                                                  },
                                              .on_change =
                                                  [weak = weak_from_this()] {
                                                      auto self = weak.lock();
                                                      // The snapshot is marked live only while the stream
                                                      // reports itself connected.
                                                      if (!self || !self->vendor_ || !self->vendor_->is_connected())
                                                          return;
                                                      // Skips notifying when the snapshot is already live
                                                      // and not cached, so reconnect chatter does not
                                                      // cause redundant renders.
                                                      if (self->snapshot_.is_live && !self->snapshot_.is_cached) return;
                                                      self->snapshot_.is_live = true;
                                                      self->snapshot_.is_cached = false;
                                                      self->changed();
                                                  }});
        vendor_->start();
    }
}

void FinancialData::stop_feeds() {
    // exchange clears the member before stop runs, so any callback raised during stop already sees
    // a null feed.
    if (auto c = std::exchange(channel_, nullptr)) c->stop();
    if (auto v = std::exchange(vendor_, nullptr)) v->stop();
}

void FinancialData::apply_channel_update(const PriceUpdate& u) {
    // Updates for another symbol, updates after stop and unusable prices are ignored.
    if (stopped_ || u.symbol != snapshot_.symbol || !usable_price(u)) return;
    snapshot_.stock_price = quote_after_channel_update(snapshot_.stock_price, u);
    snapshot_.is_live = true;
    snapshot_.is_cached = false;
    changed();
}

void FinancialData::apply_vendor_update(const PriceUpdate& u) {
    // Same filter as the channel path, so a vendor update for a symbol the loader has left cannot
    // touch the snapshot.
    if (stopped_ || u.symbol != snapshot_.symbol || !usable_price(u)) return;
    snapshot_.stock_price = quote_after_vendor_update(snapshot_.stock_price, u);
    snapshot_.is_live = true;
    snapshot_.is_cached = false;
    changed();
}

namespace {

// The loaders a view holds: panels of one page share a loader per symbol. Until a loader's
// first answer is in, it holds the view's first render.
struct ViewLoaders {
    // Weak pointers, so the view keeps a loader only while a caller holds it.
    std::vector<std::weak_ptr<FinancialData>> loaders;
    // Holds the on_change subscriptions that release the first-render hold; they stay alive as
    // long as the view's local state does.
    std::vector<base::Subscription> first_answers;
};

}  // namespace

std::shared_ptr<FinancialData> use_financial_data(View& view, std::string_view requested) {
    // Trimming and upper-casing make " msft " and "MSFT" find the same loader.
    const auto symbol = base::upper_ascii(base::trim(requested));
    auto& loaders = view.local<ViewLoaders>().loaders;
    // Expired loaders are pruned before the search, so the list does not grow with dead entries.
    std::erase_if(loaders, [](const auto& w) { return w.expired(); });
    for (const auto& w : loaders)
        if (auto loader = w.lock(); loader && loader->symbol() == symbol) return loader;
    auto loader =
        FinancialData::create(view.app().data, {.toast = view.guard([&view](const TitledToast& t) { view.toast(t); })});
    loaders.push_back(loader);
    // Teardown stops the loader even if a caller still holds it, which ends its timers, feeds and
    // pending answers.
    view.on_teardown([weak = std::weak_ptr<FinancialData>(loader)] {
        if (auto l = weak.lock()) l->stop();
    });
    // set_symbol runs after the loader is registered, so a second call for this symbol during
    // setup finds it.
    loader->set_symbol(symbol);
    // If a recent answer was applied inside set_symbol, nothing is pending and the first render is
    // not held.
    if (loader->first_answer_pending()) {
        if (auto hold = view.hold_first_render()) {
            // The hold token is moved into a shared_ptr so the copyable listener can share it and
            // release it exactly when reset.
            auto held = std::make_shared<std::shared_ptr<void>>(std::move(hold));
            view.local<ViewLoaders>().first_answers.push_back(
                loader->on_change([held, weak = std::weak_ptr<FinancialData>(loader)] {
                    auto l = weak.lock();
                    // Released once the loader is gone or its first answer or error has arrived;
                    // later changes reset an already empty pointer.
                    if (!l || !l->first_answer_pending()) held->reset();
                }));
        }
    }
    return loader;
}

}  // namespace zv::app::equities
