/*
 * Loads the signed-in user's watchlists with their items and analysis, plus a news pulse and
 * sector heat, through observed queries, and turns the remote functions' JSON answers into typed
 * structs. The constructor subscribes to session and dormancy changes, and a change of user clears
 * all state and observes again. observe_lists feeds lists_changed, which parses the data, has
 * observe_followers start or drop the pulse and heat queries, and opens or closes the realtime
 * analysis channel by item count. Edits post to remote functions and then invalidate the lists
 * query so it refetches. changed_ is called after state changes.
 */
#include "app/watchlists/watchlist_store.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/data/query_cache.hpp"
#include "app/realtime_client.hpp"
#include "app/session/session_service.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "net/http.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace zv::app::watchlists {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// These are query keys and remote function names at once: edits post to the lists function, and
// articles go through the pulse function.
constexpr std::string_view lists_key = "watchlist-data";
constexpr std::string_view pulse_key_name = "watchlist-news-pulse";
constexpr std::string_view heat_key = "watchlist-sector-heat";
// Each period is both its query's stale time and its refetch interval.
constexpr base::Millis lists_period = 60'000ms;
constexpr base::Millis pulse_period = 120'000ms;
constexpr base::Millis heat_period = 60'000ms;

// A missing or non-numeric member gives nullopt, so each caller picks its own default; integer
// JSON values convert to double.
std::optional<double> number(const json::value& o, std::string_view key) {
    const auto* v = base::json_member(o, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
}
// A member json_text does not give back reads as an empty string.
std::string text(const json::value& o, std::string_view key) { return base::json_text(o, key).value_or(""); }
// Non-string entries are skipped, so ["AAPL", 3, "MSFT"] yields {"AAPL", "MSFT"}; a missing or
// non-array member gives an empty vector.
std::vector<std::string> texts(const json::value& o, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* a = base::json_member(o, key); a && a->is_array())
        for (const auto& v : a->get_array())
            if (v.is_string()) out.emplace_back(v.get_string());
    return out;
}

// A list with no category, or an empty one, gets "general"; is_default keeps its struct default
// unless the member is a real boolean.
Watchlist read_list(const json::value& v) {
    Watchlist w{.id = text(v, "id"), .name = text(v, "name"), .category = text(v, "category")};
    if (w.category.empty()) w.category = "general";
    w.description = text(v, "description");
    if (const auto* d = base::json_member(v, "is_default"); d && d->is_bool()) w.is_default = d->get_bool();
    return w;
}

// A non-object, such as null, gives nullopt. Inside an object, missing prices and key levels read
// 0, while rsi, relative volume and the scores stay empty rather than 0.
std::optional<Analysis> read_analysis(const json::value& v) {
    if (!v.is_object()) return std::nullopt;
    Analysis a;
    if (const auto* p = base::json_member(v, "daily_pulse"); p && p->is_object()) {
        DailyPulse d;
        d.price = number(*p, "price").value_or(0);
        d.change = number(*p, "change").value_or(0);
        d.summary = text(*p, "summary");
        if (const auto* k = base::json_member(*p, "keyLevels"); k && k->is_object()) {
            d.day_low = number(*k, "dayLow").value_or(0);
            d.day_high = number(*k, "dayHigh").value_or(0);
            d.low_52w = number(*k, "fiftyTwoWeekLow").value_or(0);
            d.high_52w = number(*k, "fiftyTwoWeekHigh").value_or(0);
        }
        d.rsi = number(*p, "rsi");
        d.relative_volume = number(*p, "relativeVolume");
        d.structure = text(*p, "technicalStructure");
        a.daily_pulse = std::move(d);
    }
    a.action_state = text(v, "action_state");
    a.action_reasons = texts(v, "action_reasons");
    a.smc_index = number(v, "smc_index");
    a.smc_reasons = texts(v, "smc_reasons");
    a.safety_score = number(v, "safety_score");
    a.safety_reasons = texts(v, "safety_reasons");
    a.fmp_rank = number(v, "fmp_rank");
    a.fmp_rank_reasons = texts(v, "fmp_rank_reasons");
    a.source = text(v, "source");
    return a;
}

// Joins the symbols with commas in item order, so AAPL then MSFT gives "AAPL,MSFT". The result is
// also the pulse query's key, so a reordered list counts as a new key.
std::string joined(const std::vector<Item>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i.symbol;
    return out;
}

}  // namespace

// Members that are absent leave the defaults of WatchlistData; watchlists and items are read only
// when they are arrays.
WatchlistData read_watchlist_data(const json::value& answer) {
    WatchlistData d;
    if (const auto* lists = base::json_member(answer, "watchlists"); lists && lists->is_array())
        for (const auto& l : lists->get_array()) d.watchlists.push_back(read_list(l));
    if (const auto* a = base::json_member(answer, "activeWatchlist")) d.active = read_list(*a);
    if (const auto* items = base::json_member(answer, "items"); items && items->is_array())
        for (const auto& v : items->get_array()) {
            Item i{.id = text(v, "id"), .symbol = text(v, "symbol")};
            // Entries without a symbol are skipped, so d.items can be shorter than the answer's
            // array.
            if (i.symbol.empty()) continue;
            i.fundamental_score = number(v, "fundamental_score");
            // Price and change come only from a quote object; without one, both stay empty.
            if (const auto* q = base::json_member(v, "quote"); q && q->is_object()) {
                i.price = number(*q, "price");
                i.change_percent = number(*q, "changesPercentage");
            }
            // analysis is passed on whatever its type, and read_analysis turns a non-object into
            // nullopt.
            if (const auto* a = base::json_member(v, "analysis")) i.analysis = read_analysis(*a);
            d.items.push_back(std::move(i));
        }
    if (const auto* p = base::json_member(answer, "isPaid"); p && p->is_bool()) d.is_paid = p->get_bool();
    return d;
}

// The pulse object is keyed by symbol. articleCount is truncated to int, so 3.7 becomes 3, and a
// missing count is 0.
std::map<std::string, NewsPulse> read_news_pulse(const json::value& answer) {
    std::map<std::string, NewsPulse> out;
    if (const auto* p = base::json_member(answer, "pulse"); p && p->is_object())
        for (const auto& [symbol, v] : p->get_object()) {
            NewsPulse n;
            n.article_count = static_cast<int>(number(v, "articleCount").value_or(0));
            n.sentiment = text(v, "sentiment");
            if (const auto* r = base::json_member(v, "hasRecent"); r && r->is_bool()) n.has_recent = r->get_bool();
            out.emplace(std::string(symbol), std::move(n));
        }
    return out;
}

std::vector<Article> read_articles(const json::value& answer) {
    std::vector<Article> out;
    if (const auto* list = base::json_member(answer, "articles"); list && list->is_array())
        for (const auto& v : list->get_array())
            out.push_back({.title = text(v, "title"),
                           .url = text(v, "url"),
                           .source = text(v, "source"),
                           .published_date = text(v, "publishedDate"),
                           .sentiment = text(v, "sentiment")});
    return out;
}

// Keyed by category: a missing count, strength or average reads 0, and isHot keeps its default
// unless it is a boolean.
std::map<std::string, SectorHeat> read_sector_heat(const json::value& answer) {
    std::map<std::string, SectorHeat> out;
    if (const auto* h = base::json_member(answer, "sectorHeat"); h && h->is_object())
        for (const auto& [category, v] : h->get_object()) {
            SectorHeat s;
            s.ticker_count = static_cast<int>(number(v, "tickerCount").value_or(0));
            if (const auto* hot = base::json_member(v, "isHot"); hot && hot->is_bool()) s.is_hot = hot->get_bool();
            s.relative_strength = number(v, "relativeStrength").value_or(0);
            s.avg_change = number(v, "avgChange").value_or(0);
            out.emplace(std::string(category), s);
        }
    return out;
}

WatchlistStore::WatchlistStore(DataServices& data, SessionService& session, std::function<void()> changed)
    : services_(data), session_(session), changed_(std::move(changed)) {
    // The subscriptions are members and end with the store.
    session_sub_ = session_.on_change([this] {
        // Session changes that keep the same user id are ignored, so the cached lists survive
        // them.
        const AuthUser* user = session_.user();
        const std::string id = user ? user->id : std::string();
        if (id == user_id_) return;
        // Another user (or none): nothing of the previous one stays.
        user_id_ = id;
        // Clearing comes before observe_lists, so lists_changed sees no data_ and closes the
        // channel and the follower queries instead of keeping the previous user's.
        active_id_.reset();
        data_ = std::nullopt;
        pulse_.clear();
        heat_.clear();
        observe_lists();
        notify();
    });
    dormant_sub_ = services_.activity().on_dormant_change([this](bool dormant) {
        // Dormancy removed every channel; waking joins the analysis channel again and reads
        // what changed meanwhile.
        if (dormant) {
            // Only the handle is dropped, not through close_channel, so remove_channel is not
            // called for this channel.
            channel_.reset();
            return;
        }
        // channel_ is empty now, so lists_changed reopens the channel whenever there are items;
        // invalidate then refetches the lists.
        channel_items_ = 0;
        lists_changed();
        invalidate();
    });
    // Mirrors the subscription's reading of the user. When signed out, observe_lists leaves every
    // query and the channel empty.
    const AuthUser* user = session_.user();
    user_id_ = user ? user->id : std::string();
    observe_lists();
}

// Removes the channel while the store still exists, because its handler captures this.
WatchlistStore::~WatchlistStore() { close_channel(); }

// Counts as loading only while nothing has been parsed yet; a refetch over shown data does not.
bool WatchlistStore::loading() const { return !data_ && lists_query_ && lists_query_->state().fetching; }

// An error is reported only when no data was ever parsed and no retry is running; "Request failed"
// is used when the state carries no message.
std::string WatchlistStore::load_error() const {
    if (data_ || !lists_query_) return {};
    const QueryState& s = lists_query_->state();
    return s.status == QueryStatus::error && !s.fetching ? s.error.value_or("Request failed") : std::string();
}

// Live means that a channel object exists and that it has joined.
bool WatchlistStore::live() const { return channel_ && channel_->joined(); }

// The same id does nothing. Any other id, with nullopt meaning the default list, makes
// observe_lists replace the lists observer under a new key.
void WatchlistStore::set_active(std::optional<std::string> id) {
    if (id == active_id_) return;
    active_id_ = std::move(id);
    observe_lists();
    notify();
}

// Each call replaces the lists observer, and the old one is reset first.
void WatchlistStore::observe_lists() {
    lists_query_.reset();
    // When signed out, observe_followers also clears the pulse and heat, since user_id_ is empty.
    if (user_id_.empty()) {
        close_channel();
        observe_followers();
        return;
    }
    // The active id, URL-encoded, goes into the function path. It is also the second part of the
    // query key, so each list is cached on its own.
    const std::string target =
        std::string(lists_key) + (active_id_ ? "?watchlist_id=" + net::url_encode(*active_id_) : std::string());
    QueryOptions o{.key = {std::string(lists_key), active_id_.value_or("")},
                   .fetch =
                       [this, target, weak = weak_factory_.get_weak_ptr()](JsonReply reply) {
                           // The weak pointer guards the captured this: a fetch that runs after
                           // the store is gone fails the query instead of touching services_.
                           if (!weak) return reply(fail("The watchlist page was closed"));
                           services_.functions().call({.name_and_query = target, .method = "GET"},
                                                  [reply](Result<FunctionAnswer> a) {
                                                      if (!a) return reply(a.error());
                                                      reply(a->json());
                                                  });
                       },
                   .stale_time = lists_period,
                   .refetch_interval = lists_period};
    // The observer is a member: its callback ends with the store.
    lists_query_ = services_.queries().observe(std::move(o), [this](const QueryState&) { lists_changed(); });
    // Run at once so that data already cached under this key is used without waiting for the
    // observer's callback.
    lists_changed();
}

// A success replaces data_. An error with no fetch running is only logged, so the previous lists
// stay shown.
void WatchlistStore::lists_changed() {
    if (!lists_query_) return;
    const QueryState& s = lists_query_->state();
    if (s.status == QueryStatus::success && s.data.is_object()) {
        data_ = read_watchlist_data(s.data);
    } else if (s.error && !s.fetching) {
        // The list keeps what it showed; the failure is said once.
        log::error("[Watchlist] Error loading watchlists: {}", *s.error);
    }
    // The follower queries follow the freshly parsed items, so the pulse key and the heat track
    // the current list.
    observe_followers();
    // The analysis channel while there are items; joined again when their count changes.
    const std::size_t count = data_ ? data_->items.size() : 0;
    // The channel is rejoined when the item count changes: going from 3 to 4 items reopens it, and
    // going to 0 items closes it.
    if (count == 0 || user_id_.empty())
        close_channel();
    else if (!channel_ || count != channel_items_)
        open_channel();
    // Stored for the next comparison; it is set even when the channel was just closed.
    channel_items_ = count;
    notify();
}

void WatchlistStore::observe_followers() {
    const std::string symbols = data_ ? joined(data_->items) : std::string();
    const bool signed_in = !user_id_.empty();
    // The news pulse of the whole list, one call; no items: an empty map.
    if (!signed_in || symbols.empty()) {
        pulse_query_.reset();
        pulse_key_.clear();
        pulse_.clear();
    } else if (!pulse_query_ || symbols != pulse_key_) {
        pulse_key_ = symbols;
        std::vector<std::string> list;
        // The symbols are captured into the fetch, so every refetch sends the list that matches
        // this query's key.
        for (const auto& i : data_->items) list.push_back(i.symbol);
        QueryOptions o{.key = {std::string(pulse_key_name), symbols},
                       .fetch =
                           [this, list, weak = weak_factory_.get_weak_ptr()](JsonReply reply) {
                               // Same guard as the lists fetch: no call goes out once the store is
                               // gone.
                               if (!weak) return reply(fail("The watchlist page was closed"));
                               json::array a;
                               for (const auto& s : list) a.emplace_back(s);
                               services_.functions().call({.name_and_query = std::string(pulse_key_name),
                                                       .body = json::object{{"symbols", std::move(a)}},
                                                       .failure_message = ""},
                                                      [reply](Result<FunctionAnswer> r) {
                                                          if (!r) return reply(r.error());
                                                          reply(r->json());
                                                      });
                           },
                       .stale_time = pulse_period,
                       .refetch_interval = pulse_period};
        pulse_query_ = services_.queries().observe(std::move(o), [this](const QueryState& s) {
            // pulse_ changes only on success, so a failed refetch keeps the last pulse, while
            // notify runs on every state change.
            if (s.status == QueryStatus::success) pulse_ = read_news_pulse(s.data);
            notify();
        });
        // A success already cached for this key is read at once rather than waiting for the
        // callback.
        if (pulse_query_->state().status == QueryStatus::success) pulse_ = read_news_pulse(pulse_query_->state().data);
    }
    // The sector heat, while there are lists.
    const bool want_heat = signed_in && data_ && !data_->watchlists.empty();
    // Heat is wanted only while the signed-in user has at least one list.
    if (!want_heat) {
        heat_query_.reset();
        heat_.clear();
    } else if (!heat_query_) {
        QueryOptions o{.key = {std::string(heat_key)},
                       .fetch =
                           [this, weak = weak_factory_.get_weak_ptr()](JsonReply reply) {
                               if (!weak) return reply(fail("The watchlist page was closed"));
                               services_.functions().call({.name_and_query = std::string(heat_key),
                                                       .body = json::object{},
                                                       .failure_message = ""},
                                                      [reply](Result<FunctionAnswer> r) {
                                                          if (!r) return reply(r.error());
                                                          reply(r->json());
                                                      });
                           },
                       .stale_time = heat_period,
                       .refetch_interval = heat_period};
        heat_query_ = services_.queries().observe(std::move(o), [this](const QueryState& s) {
            if (s.status == QueryStatus::success) heat_ = read_sector_heat(s.data);
            notify();
        });
        if (heat_query_->state().status == QueryStatus::success) heat_ = read_sector_heat(heat_query_->state().data);
    }
}

// Closes any earlier channel first, so a reopen replaces it. While dormant no channel is made;
// waking reopens it through lists_changed.
void WatchlistStore::open_channel() {
    close_channel();
    if (services_.activity().is_dormant()) return;
    channel_ = services_.realtime().channel(std::string(analysis_channel));
    // The handler is the channel's, which this store owns and removes before it goes.
    channel_->on_postgres_changes("UPDATE", "ticker_analysis_cache", "", [this](const PostgresChange&) {
        log::info("[Watchlist] Analysis updated");
        invalidate();
    });
    channel_->subscribe();
}

// Calling it again without a channel does nothing.
void WatchlistStore::close_channel() {
    if (!channel_) return;
    services_.realtime().remove_channel(channel_);
    channel_.reset();
}

// Invalidates by the lists key alone, without an active id, so the observer refetches the list
// being shown.
void WatchlistStore::invalidate() { services_.queries().invalidate({std::string(lists_key)}); }

// Checked because the store can be made with no callback.
void WatchlistStore::notify() {
    if (changed_) changed_();
}

// Every edit and analysis goes through here. A completion that arrives after the store is gone is
// dropped, and done is never called.
void WatchlistStore::post(json::value body, std::string function, std::string failure,
                          std::function<void(Result<json::value>)> done) {
    services_.functions().call(
        {.name_and_query = std::move(function), .body = std::move(body), .failure_message = failure},
        [weak = weak_factory_.get_weak_ptr(), failure, done = std::move(done)](Result<FunctionAnswer> r) {
            if (!weak) return;
            if (!r) {
                // A failed answer without an `error` of its own says its status.
                if (r.error().message.empty())
                    return done(fail(fmt::format("Request failed ({})", r.error().status), r.error().status));
                return done(r.error());
            }
            done(r->json());
        });
}

namespace {

// With no active list, watchlist_id is sent as JSON null.
json::value list_id_value(const std::optional<std::string>& id) { return id ? json::value(*id) : json::value(nullptr); }

}  // namespace

void WatchlistStore::add(const std::string& symbol, std::function<void(Result<void>)> done) {
    // Uses the list active at call time. On success the lists are invalidated before done, so the
    // refetch is already under way.
    post(json::object{{"action", "add"}, {"symbol", symbol}, {"watchlist_id", list_id_value(active_id_)}},
         std::string(lists_key), "Request failed", [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             invalidate();
             done({});
         });
}

void WatchlistStore::remove(const std::string& symbol, std::function<void(Result<void>)> done) {
    post(json::object{{"action", "remove"}, {"symbol", symbol}, {"watchlist_id", list_id_value(active_id_)}},
         std::string(lists_key), "Request failed", [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             invalidate();
             done({});
         });
}

// The number of imported symbols comes from the answer's "imported" member; a missing count gives
// 0.
void WatchlistStore::import(const std::vector<std::string>& symbols, std::function<void(Result<int>)> done) {
    json::array list;
    for (const auto& s : symbols) list.emplace_back(s);
    post(json::object{{"action", "import_csv"}, {"symbols", std::move(list)}, {"watchlist_id", list_id_value(active_id_)}},
         std::string(lists_key), "Request failed", [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             invalidate();
             done(static_cast<int>(number(*r, "imported").value_or(0)));
         });
}

void WatchlistStore::create(const std::string& name, const std::string& category, const std::string& description,
                            std::function<void(Result<std::string>)> done) {
    json::object body{{"action", "create_watchlist"}, {"name", name}, {"category", category}};
    // An empty description is left out when creating a list, while update always sends the
    // description.
    if (!description.empty()) body["description"] = description;
    post(std::move(body), std::string(lists_key), "Request failed",
         [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             invalidate();
             const auto* w = base::json_member(*r, "watchlist");
             // done gets the new list's id, or an empty string when the answer has no watchlist
             // object.
             done(w ? text(*w, "id") : std::string());
         });
}

void WatchlistStore::update(const std::string& id, const std::string& name, const std::string& category,
                            const std::string& description, std::function<void(Result<void>)> done) {
    post(json::object{{"action", "update_watchlist"},
                      {"watchlist_id", id},
                      {"name", name},
                      {"category", category},
                      {"description", description}},
         std::string(lists_key), "Request failed", [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             invalidate();
             done({});
         });
}

void WatchlistStore::delete_list(const std::string& id, std::function<void(Result<void>)> done) {
    post(json::object{{"action", "delete_watchlist"}, {"watchlist_id", id}}, std::string(lists_key), "Request failed",
         [this, id, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             // Back to the default list.
             if (active_id_ == id) set_active(std::nullopt);
             invalidate();
             done({});
         });
}

void WatchlistStore::analyze(std::function<void(Result<int>)> done) {
    // With no data or no items, done gets 0 at once and no call is made.
    if (!data_ || data_->items.empty()) return done(0);
    std::vector<std::string> symbols;
    for (const auto& i : data_->items) symbols.push_back(i.symbol);
    // The symbol list is shared, not copied, across the chained parts.
    analyze_from(std::make_shared<const std::vector<std::string>>(std::move(symbols)), 0, 0, std::move(done));
}

void WatchlistStore::analyze_from(std::shared_ptr<const std::vector<std::string>> symbols, std::size_t first,
                                  int analyzed, std::function<void(Result<int>)> done) {
    // The analyst takes at most 100 symbols a call: a longer list goes in parts, one after
    // another. A part that fails ends the run; what was analysed before it is kept and said.
    json::array part;
    // With parts of 100, a list of 250 symbols goes as [0,100), [100,200) and [200,250), each part
    // started from the previous part's completion.
    const std::size_t last = std::min(symbols->size(), first + max_analyze_symbols);
    for (std::size_t k = first; k < last; ++k) part.emplace_back((*symbols)[k]);
    post(json::object{{"symbols", std::move(part)}}, "analyze-tickers", "Analysis failed",
         [this, symbols, last, analyzed, done = std::move(done)](Result<json::value> r) mutable {
             if (!r) {
                 // Invalidated only when an earlier part analysed something, so a failure in the
                 // first part changes nothing.
                 if (analyzed > 0) invalidate();
                 if (analyzed == 0) return done(r.error());
                 return done(fail(fmt::format("Analyzed {} of {} symbols: {}", analyzed, symbols->size(),
                                              r.error().message)));
             }
             // Adds the count from the answer's "analyzed" member; a missing member adds 0.
             const int total = analyzed + static_cast<int>(number(*r, "analyzed").value_or(0));
             if (last < symbols->size()) return analyze_from(symbols, last, total, std::move(done));
             // The lists refetch only once the last part is done, and only when something was
             // analysed.
             if (total > 0) invalidate();
             done(total);
         });
}

void WatchlistStore::compare(const std::vector<std::string>& symbols, std::function<void(Result<Comparison>)> done) {
    json::array list;
    for (const auto& s : symbols) list.emplace_back(s);
    // Compare changes no stored state, so nothing is invalidated.
    post(json::object{{"symbols", std::move(list)}}, "compare-tickers", "",
         [done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             done(Comparison{.verdict = text(*r, "verdict"), .source = text(*r, "source")});
         });
}

void WatchlistStore::read_link(const std::string& url, std::function<void(Result<std::vector<std::string>>)> done) {
    // Calls the function directly instead of through post, because success is also read from a
    // "success" flag in the answer.
    services_.functions().call(
        {.name_and_query = "import-tradingview-watchlist", .body = json::object{{"url", url}},
         .failure_message = "Import failed"},
        [weak = weak_factory_.get_weak_ptr(), done = std::move(done)](Result<FunctionAnswer> r) {
            if (!weak) return;
            if (!r) return done(r.error());
            const json::value v = r->json();
            const auto* ok = base::json_member(v, "success");
            // A missing, non-boolean or false "success" fails the import with the answer's error
            // text, or "Import failed" when it has none.
            if (!ok || !ok->is_bool() || !ok->get_bool()) {
                const std::string error = text(v, "error");
                return done(fail(error.empty() ? std::string("Import failed") : error));
            }
            done(texts(v, "symbols"));
        });
}

void WatchlistStore::articles(const std::string& symbol, std::function<void(Result<std::vector<Article>>)> done) {
    // Articles for one symbol come from the pulse function called with a single "symbol" field.
    post(json::object{{"symbol", symbol}}, std::string(pulse_key_name), "",
         [done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             done(read_articles(*r));
         });
}

}  // namespace zv::app::watchlists
