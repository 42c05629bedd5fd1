/*
 * Loads three kinds of macro data from the backend into per-loader state and reports every state
 * change through an on_change callback. Each loader is made by create as a shared_ptr, so its
 * asynchronous callbacks can hold weak pointers and give up once the loader is gone. start begins
 * work, and stop raises a request counter so that answers still in flight are dropped.
 * MacroPulseLoader runs a round in three steps: it asks the backend to refresh the pulse table,
 * then reads the table, calendar and rates in parallel, then merges them with pulse_record. The
 * pulse and sentiment loaders store their last good inputs in the dedup store, so loaders started
 * later can show them at once. view_owned starts a loader and ties its stop to a view's teardown.
 */
#include "app/data/macro_pulse.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <exception>
#include <utility>

namespace zv::app {

namespace json = boost::json;
namespace am = analytics::macro;
using base::json_member;
using base::json_number;
using base::NumberText;

// A missing or non-text "source" becomes "" and therefore counts as not demo.
bool answer_is_demo(const json::value& answer) {
    return base::json_text(answer, "source").value_or("") == "demo";
}

namespace {

// Strings come back without quotes; any other JSON value, such as an error object, is serialized
// so it can still be logged and shown as text.
std::string text_of(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// An absent or null "error" means success; any other value, even an empty string, is treated as an
// error.
std::optional<std::string> error_in(const json::value& answer) {
    const auto* e = json_member(answer, "error");
    if (!e || e->is_null()) return std::nullopt;
    return text_of(*e);
}

}  // namespace

// --- Economic calendar -------------------------------------------------------------------

void request_economic_calendar(DataServices& data, std::function<void(Result<json::value>)> done) {
    // The fetch lambda captures this reference, so the backend must outlive any request that is in
    // flight.
    BackendClient& backend = data.backend();
    data.dedup().fetch(
        "economic-calendar",
        [&backend](JsonReply reply) {
            invoke_with_auth(backend, "fetch-economic-calendar", {}, [reply](CallResult r) {
                // On failure the HTTP status goes into the failed Result; the body is passed on
                // only when there is no error.
                if (r.error) return reply(fail(*r.error, r.status));
                reply(std::move(r.data));
            });
        },
        {.cache_ttl = base::Millis(0)}, std::move(done));
}

// The constructor is private, so every loader lives in a shared_ptr; the weak_from_this calls in
// the callbacks depend on that.
std::shared_ptr<EconomicCalendarLoader> EconomicCalendarLoader::create(DataServices& data,
                                                                       std::function<void()> on_change) {
    return std::shared_ptr<EconomicCalendarLoader>(new EconomicCalendarLoader(data, std::move(on_change)));
}

// A second start does nothing, so two starts never issue two fetches.
void EconomicCalendarLoader::start() {
    if (started_) return;
    started_ = true;
    fetch();
}

// Raising sequence_ makes the callback of any request still in flight fail its seq check; clearing
// started_ lets a later start fetch again.
void EconomicCalendarLoader::stop() {
    started_ = false;
    ++sequence_;
}

// refresh does not check started_; it always issues a new request, and that request supersedes any
// earlier one still in flight.
void EconomicCalendarLoader::refresh() { fetch(); }

void EconomicCalendarLoader::fetch() {
    // Each call takes a new number. For example, a refresh during a pending fetch gets seq 2, so
    // the answer tagged 1 is ignored when it arrives.
    const std::uint64_t seq = ++sequence_;
    // Listeners hear about loading before the request goes out; the existing data and error are
    // left in place.
    state_.loading = true;
    if (on_change_) on_change_();
    request_economic_calendar(data_, [weak = weak_from_this(), seq](Result<json::value> r) {
        auto self = weak.lock();
        if (!self || self->sequence_ != seq) return;  // stopped, or a newer request is on its way
        auto& s = self->state_;
        try {
            // There are three outcomes. A transport failure sets a fixed message, an answer
            // carrying "error" keeps that text, and only a clean answer replaces the data. In the
            // first two cases the earlier data stays.
            if (!r) {
                log::error("Error fetching economic calendar: {}", r.error().message);
                s.error = "Failed to fetch economic calendar";
            } else if (auto e = error_in(*r)) {
                log::error("Economic calendar API error: {}", *e);
                s.error = *e;
            } else {
                // fromCache only changes what is logged; a cached answer is stored like a fresh
                // one.
                if (base::json_bool(*r, "fromCache").value_or(false)) log::info("Using cached economic calendar data");
                s.data = std::move(*r);
                s.error.reset();
            }
        } catch (const std::exception& e) {
            log::error("Error in useEconomicCalendar: {}", e.what());
            s.error = "Failed to fetch economic calendar";
        }
        // loading is cleared on every path, and listeners are then told exactly once.
        s.loading = false;
        if (self->on_change_) self->on_change_();
    });
}

// --- Macro pulse -------------------------------------------------------------------------

namespace {

// A table number: a JSON number or numeric text; nothing otherwise.
std::optional<double> row_number(const json::object& row, std::string_view key) {
    return json_number(row, key, NumberText::accept);
}

// Unparseable text gives nothing, so that event keeps only its raw_date; a valid time is truncated
// to milliseconds since the epoch.
std::optional<am::Instant> instant_of(std::string_view text) {
    const auto t = base::parse_iso8601(text);
    if (!t) return std::nullopt;
    return am::Instant(std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()));
}

}  // namespace

// A missing data or yieldCurve, a curve that is not an array, or an empty array gives an empty
// vector, which callers read as "no rates". Otherwise the result always holds three entries, in
// the order 2Y, 10Y, 30Y.
std::vector<am::PulseYield> rate_yields(const json::value& rates) {
    std::vector<am::PulseYield> out;
    const auto* data = json_member(rates, "data");
    const auto* curve = data ? json_member(*data, "yieldCurve") : nullptr;
    if (!curve || !curve->is_array() || curve->as_array().empty()) return out;
    // Tenors by label, never by position; a tenor the curve lacks has no rate.
    for (std::string_view tenor : {"2Y", "10Y", "30Y"}) {
        am::PulseYield y{.tenor = std::string(tenor)};
        // When several points share a maturity, the last one wins, even if its yield is not
        // numeric and leaves rate empty.
        for (const auto& point : curve->as_array())
            if (base::json_text(point, "maturity").value_or("") == tenor)
                y.rate = json_number(point, "yield", NumberText::accept);
        out.push_back(std::move(y));
    }
    return out;
}

std::optional<am::PulseRecord> pulse_record(const json::value& rows, const json::value& calendar,
                                            const json::value& rates) {
    // Without rows there is no record at all, even when the calendar and rates have data; finish
    // then keeps the earlier record.
    if (!rows.is_array() || rows.as_array().empty()) return std::nullopt;
    am::PulseRecord r;
    std::optional<std::string> newest_score_time;
    for (const auto& v : rows.as_array()) {
        // Rows that are not objects are skipped, and rows with an unknown indicator_type add
        // nothing.
        if (!v.is_object()) continue;
        const auto& row = v.as_object();
        const std::string type = base::json_text(row, "indicator_type").value_or("");
        const std::string key = base::json_text_loose(row, "indicator_key").value_or("");
        const std::string label = base::json_text_loose(row, "label").value_or("");
        if (type == "score") {
            // The newest score row sets the score (rows need not arrive in time order).
            const std::string at = base::json_text(row, "updated_at").value_or("");
            // updated_at is compared as plain text, which follows time order only when every stamp
            // has the same format. A row whose value is not numeric never sets the score; with no
            // score rows, base_score keeps its default.
            if (auto value = row_number(row, "value"); value && (!newest_score_time || at > *newest_score_time)) {
                r.base_score = *value;
                newest_score_time = at;
            }
        } else if (type == "spoke") {
            const auto icon = base::json_text(row, "icon");
            r.spokes.push_back({.id = key,
                                .label = label,
                                .value = row_number(row, "value").value_or(50),
                                .icon = icon && !icon->empty() ? *icon : "Activity",
                                .description = base::json_text(row, "description").value_or("")});
        } else if (type == "asset") {
            // A missing change counts as 0, and that 0 is also what asset_stress sees.
            const double change = row_number(row, "change_value").value_or(0);
            std::string symbol = key;
            // The symbol is upper-cased byte by byte (the unsigned char cast keeps toupper defined
            // for high bytes); asset_name is still looked up with the original key.
            for (auto& ch : symbol) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            const std::string_view known = am::asset_name(key);
            r.assets.push_back({.symbol = std::move(symbol),
                                .name = known.empty() ? label : std::string(known),
                                .price = row_number(row, "value").value_or(0),
                                .change = change,
                                .stress = am::asset_stress(change)});
        } else if (type == "yield") {
            // The label names the tenor, with the key as fallback; rate and change stay empty when
            // their fields are not numeric.
            r.yields.push_back({.tenor = label.empty() ? key : label,
                                .rate = row_number(row, "value"),  // none: shown as "—"
                                .change = row_number(row, "change_value")});
        }
    }
    // The rates' curve replaces the table's rates; each tenor keeps its own change from the
    // table when the table has that tenor.
    if (auto from_rates = rate_yields(rates); !from_rates.empty()) {
        // Each curve tenor first drops any change it had, then takes the change of the table yield
        // with the same tenor. For example, if the table has 10Y with change 0.05 and no 30Y, the
        // curve's 10Y shows 0.05 and its 30Y shows no change; table tenors outside the curve are
        // dropped at the move below.
        for (auto& y : from_rates) {
            y.change.reset();
            for (const auto& t : r.yields)
                if (t.tenor == y.tenor) y.change = t.change;
        }
        r.yields = std::move(from_rates);
    }
    // Without an "events" array the record has no events.
    if (const auto* events = json_member(calendar, "events"); events && events->is_array()) {
        for (const auto& e : events->as_array()) {
            if (!e.is_object()) continue;
            const std::string name = base::json_text_loose(e, "name").value_or("");
            const std::string date = base::json_text_loose(e, "date").value_or("");
            r.events.push_back({.id = base::json_text_loose(e, "id").value_or(""),
                                .title = name,
                                .at = instant_of(date),
                                .raw_date = date,
                                .icon = std::string(am::event_icon(name)),
                                .impact = std::string(am::event_impact(base::json_text(e, "riskLevel").value_or("")))});
        }
    }
    return r;
}

// Holds the state of one gather, shared by its three callbacks.
struct MacroPulseLoader::Round {
    // Three sources: table, calendar and rates. The callback that brings this count to zero calls
    // finish.
    int waiting = 3;
    // A source that failed or returned nothing stays null here and reaches pulse_record as null.
    json::value rows = nullptr;
    // Read only for the error logged after the retry.
    bool table_ok = false;
    json::value calendar = nullptr;
    // This flag separates a failed calendar from an empty one. Only a failure keeps the old
    // events; an empty answer leaves calendar null but still lets the record be remembered.
    bool calendar_failed = false;
    json::value rates = nullptr;
    bool demo = false;
};

std::shared_ptr<MacroPulseLoader> MacroPulseLoader::create(DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<MacroPulseLoader>(new MacroPulseLoader(data, std::move(on_change)));
}

// Every state change reaches listeners through this one helper.
void MacroPulseLoader::changed() {
    if (on_change_) on_change_();
}

namespace {
// Where the inputs of the last pulse record are kept for the loaders that start after it.
constexpr std::string_view pulse_recent_key = "macro-pulse:inputs";
}  // namespace

void MacroPulseLoader::start() {
    if (started_) return;
    started_ = true;
    // The record the last load of any copy built, when recent, shows at once; the first load
    // below replaces it (without placeholders in between).
    if (const auto* recent = data_.dedup().peek(pulse_recent_key, macro_recent_answer_age)) {
        try {
            const auto* rows = json_member(*recent, "rows");
            const auto* calendar = json_member(*recent, "calendar");
            const auto* rates = json_member(*recent, "rates");
            if (rows && calendar && rates) {
                if (auto record = pulse_record(*rows, *calendar, *rates)) {
                    state_.record = std::move(record);
                    state_.demo = base::json_bool(*recent, "demo").value_or(false);
                    state_.loading = false;
                    changed();
                }
            }
        } catch (const std::exception& e) {
            // A bad stored object is only logged; start goes on to load as usual.
            log::error("Error in fetchMacroData: {}", e.what());
        }
    }
    // Going dormant stops the timer and loads nothing; waking loads and starts it again.
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        // The timer is cancelled on both transitions, so waking never leaves two timers running.
        self->timer_.cancel();
        if (dormant) return;
        // A wake load counts as a first load: it shows loading only when there is no record yet,
        // and it may retry once.
        self->load(true);
        self->start_timer();
    });
    // start loads at once whether or not the app is dormant; only the timer ticks check dormancy.
    load(true);
    start_timer();
}

void MacroPulseLoader::stop() {
    // started_ stops the dormancy handler, the sequence bump drops answers in flight, and the
    // timer and subscription are released.
    started_ = false;
    ++sequence_;
    timer_.cancel();
    dormant_.reset();
}

void MacroPulseLoader::start_timer() {
    // Ticks while dormant are skipped, not queued. Ticks call load(false), so they never show
    // loading or retry.
    timer_ = data_.clock().call_every(macro_pulse_interval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->data_.activity().is_dormant()) {
            log::info("[MacroData] Skipping auto-refresh (dormant mode)");
            return;
        }
        self->load(false);
    });
}

// The refresh result only feeds the log and the demo flag. then runs after success or failure, but
// never for a superseded round; failure_log is kept as a view, so callers pass string literals.
void MacroPulseLoader::refresh_table(std::uint64_t seq, std::string_view failure_log, std::function<void()> then) {
    invoke_with_auth(data_.backend(), "fetch-macro-data", {},
                     [weak = weak_from_this(), seq, failure_log, then = std::move(then)](CallResult r) {
                         auto self = weak.lock();
                         if (!self || self->sequence_ != seq) return;
                         if (r.error) log::warn("{} {}", failure_log, *r.error);
                         else if (answer_is_demo(r.data)) self->state_.demo = true;
                         then();
                     });
}

void MacroPulseLoader::load(bool first) {
    // A new number supersedes any earlier round, including a timer load still in flight.
    const std::uint64_t seq = ++sequence_;
    // Loading is shown only when there is nothing to show yet.
    if (first && !state_.record) {
        state_.loading = true;
        changed();
    }
    // Step 1: ask the backend to refresh the table; a failure only delays nothing.
    refresh_table(seq,
                  first ? "Macro data refresh skipped (edge function error):"
                        : "Macro data auto-refresh skipped (edge function error):",
                  [weak = weak_from_this(), seq, first] {
                      // No seq check is needed here because refresh_table has already checked it;
                      // gather reuses the same seq.
                      if (auto self = weak.lock()) self->gather(seq, first, false);
                  });
}

void MacroPulseLoader::gather(std::uint64_t seq, bool first, bool second_try) {
    // Step 2: the table, the calendar and the rates at once.
    auto round = std::make_shared<Round>();
    auto weak = weak_from_this();
    // Each callback calls settle once, and only the third call goes on. seq is checked only then,
    // so a superseded round lets its requests finish but throws away their results.
    auto settle = [weak, seq, first, second_try, round] {
        if (--round->waiting > 0) return;
        auto self = weak.lock();
        if (!self || self->sequence_ != seq) return;
        self->finish(seq, *round, first, second_try);
    };
    // Rows come newest first by updated_at, but pulse_record does not rely on that order for the
    // score.
    data_.backend().from("macro_pulse_data").select("*").order("updated_at", false).get(
        [round, settle](Result<QueryResult> r) {
            if (!r) {
                log::error("Error fetching macro data: {}", r.error().message);
            } else {
                // table_ok is set only here; a failed read leaves rows null, so pulse_record gives
                // no record.
                round->rows = std::move(r->data);
                round->table_ok = true;
            }
            settle();
        });
    request_economic_calendar(data_, [round, settle](Result<json::value> r) {
        if (!r) {
            log::error("Error fetching economic calendar: {}", r.error().message);
            round->calendar_failed = true;
        } else if (const auto* events = json_member(*r, "events");
                   !events || !events->is_array() || events->as_array().empty()) {
            log::warn("No events returned from economic calendar");
        } else {
            log::info("Fetched live economic calendar events: {}", events->as_array().size());
            // demo is ORed in, so any source that marks itself demo marks the whole round.
            round->demo = round->demo || answer_is_demo(*r);
            round->calendar = std::move(*r);
        }
        settle();
    });
    invoke_with_auth(data_.backend(), "fetch-fred-rates", {}, [round, settle](CallResult r) {
        if (r.error) {
            log::error("Error fetching FRED rates: {}", *r.error);
        } else if (rate_yields(r.data).empty()) {
            log::warn("No yield curve data returned from FRED rates");
        } else {
            log::info("Fetched live FRED rates: {}", rate_yields(r.data).size());
            round->demo = round->demo || answer_is_demo(r.data);
            round->rates = std::move(r.data);
        }
        settle();
    });
}

void MacroPulseLoader::finish(std::uint64_t seq, const Round& round, bool first, bool second_try) {
    std::optional<am::PulseRecord> record;
    try {
        // A throw leaves record empty, which is handled below like "no rows".
        record = pulse_record(round.rows, round.calendar, round.rates);
    } catch (const std::exception& e) {
        log::error("Error in fetchMacroData: {}", e.what());
    }
    // Step 3: a first load without gauges asks for a refresh once more and reads again.
    if (first && !second_try && (!record || record->spokes.empty())) {
        return refresh_table(seq, "Error loading initial macro data:", [weak = weak_from_this(), seq] {
            if (auto self = weak.lock()) self->gather(seq, true, true);
        });
    }
    // This only logs; the outcome below is the same as for any other round.
    if (first && second_try && !round.table_ok) log::error("Error loading initial macro data: the table read failed");
    // demo is sticky: once set, it stays true for the life of the loader.
    state_.demo = state_.demo || round.demo;
    // A calendar that failed this time leaves the events already on screen.
    if (record && round.calendar_failed && state_.record) record->events = state_.record->events;
    // A whole record (its events included) is kept for the copies that start after it.
    if (record && !round.calendar_failed)
        data_.dedup().remember(std::string(pulse_recent_key),
                               json::object{{"rows", round.rows},
                                            {"calendar", round.calendar},
                                            {"rates", round.rates},
                                            {"demo", state_.demo}});
    if (record) state_.record = std::move(record);  // otherwise the last record (or the sample) stays
    // loading ends even when no record was built, so the view stops waiting.
    state_.loading = false;
    changed();
}

// --- Economic sentiment ------------------------------------------------------------------

std::shared_ptr<EconomicSentimentLoader> EconomicSentimentLoader::create(DataServices& data,
                                                                         std::function<void()> on_change) {
    return std::shared_ptr<EconomicSentimentLoader>(new EconomicSentimentLoader(data, std::move(on_change)));
}

void EconomicSentimentLoader::changed() {
    if (on_change_) on_change_();
}

namespace {
// Where the last good economic sentiment answer is kept for the loaders that start after it.
constexpr std::string_view sentiment_recent_key = "macro:get-macro-data";
}  // namespace

// started_ makes start idempotent, as in the other loaders.
void EconomicSentimentLoader::start() {
    if (started_) return;
    started_ = true;
    // The last answer any copy had, when recent, shows at once (dormant or not); the fetch
    // below replaces it.
    if (const auto* recent = data_.dedup().peek(sentiment_recent_key, macro_recent_answer_age);
        recent && json_member(*recent, "totalScore")) {
        // Only a stored answer with totalScore is reused; it is copied into state_ before any
        // fetch.
        state_.data = *recent;
        state_.loading = false;
        changed();
    }
    // Going dormant removes the channel and any pending debounce but does not cancel a fetch in
    // flight; waking both fetches and subscribes.
    dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        if (dormant) {
            log::info("[useEconomicSentiment] Dormant mode - skipping fetch and channel subscription");
            self->unsubscribe();
            return;
        }
        // Sleeping removed every channel: subscribe a new one.
        self->wake();
    });
    // Unlike the pulse loader, a dormant start neither fetches nor subscribes; only the next wake
    // does.
    if (data_.activity().is_dormant()) {
        log::info("[useEconomicSentiment] Dormant mode - skipping fetch and channel subscription");
        return;
    }
    wake();
}

void EconomicSentimentLoader::stop() {
    // The sequence bump drops answers in flight; unsubscribe cancels the debounce and removes the
    // channel.
    started_ = false;
    ++sequence_;
    dormant_.reset();
    unsubscribe();
}

// After stop, the fetch still goes out but its answer is dropped, because the callback checks
// started_.
void EconomicSentimentLoader::refresh() { fetch(); }

void EconomicSentimentLoader::wake() {
    // The fetch goes first, so data is requested even before the channel is joined.
    fetch();
    subscribe();
}

void EconomicSentimentLoader::subscribe() {
    // Any earlier channel is removed first, so at most one is held.
    unsubscribe();
    channel_ = data_.realtime().channel("macro_updates");
    channel_
        ->on_broadcast("macro_updated",
                       [weak = weak_from_this()](const BroadcastMessage& m) {
                           auto self = weak.lock();
                           if (!self || !self->started_) return;
                           log::info("Received macro update broadcast: {}", json::serialize(m.payload));
                           // A burst is gathered: the first broadcast starts the wait, later ones join it.
                           if (self->debounce_.active()) return;
                           self->debounce_ = self->data_.clock().call_after(macro_update_debounce, [weak] {
                               if (auto s = weak.lock(); s && s->started_) s->fetch();
                           });
                       })
        .subscribe([](ChannelStatus status, const std::string& error) {
            if (status == ChannelStatus::subscribed) log::info("Subscribed to macro_updates channel");
            else if (!error.empty()) log::warn("macro_updates channel {}: {}", channel_status_name(status), error);
        });
}

void EconomicSentimentLoader::unsubscribe() {
    // The debounce is cancelled first, so a pending fetch cannot run after the channel is gone.
    debounce_.cancel();
    if (channel_) data_.realtime().remove_channel(channel_);
    channel_.reset();
}

void EconomicSentimentLoader::fetch() {
    const std::uint64_t seq = ++sequence_;
    // Loading is shown only while there is no answer to display.
    if (state_.data.is_null()) {
        state_.loading = true;
        changed();
    }
    invoke_with_auth(data_.backend(), "get-macro-data", {}, [weak = weak_from_this(), seq](CallResult r) {
        auto self = weak.lock();
        // Unlike the calendar loader, this also checks started_, so a stopped loader ignores every
        // answer.
        if (!self || !self->started_) return;
        if (self->sequence_ != seq) {  // a newer request is on its way: its answer counts
            log::info("[useEconomicSentiment] Dropped the answer of an older request");
            return;
        }
        auto& s = self->state_;
        try {
            if (r.error) {
                log::error("Error fetching economic sentiment: {}", *r.error);
                s.error = "Failed to fetch economic data";
            } else if (auto e = error_in(r.data)) {
                log::error("Economic sentiment API error: {}", *e);
                s.error = *e;
            } else if (json_member(r.data, "totalScore")) {
                if (base::json_bool(r.data, "fromCache").value_or(false))
                    log::info("Using cached economic sentiment data{}",
                              base::json_bool(r.data, "stale").value_or(false) ? " (stale)" : "");
                s.data = std::move(r.data);
                s.error.reset();
                // The stored copy is what start reuses in loaders created later.
                self->data_.dedup().remember(std::string(sentiment_recent_key), s.data);
            }
            // An answer without a score is ignored: the previous answer stays.
        } catch (const std::exception& e) {
            log::error("Error in useEconomicSentiment: {}", e.what());
            s.error = "Failed to fetch economic data";
        }
        s.loading = false;
        self->changed();
    });
}

// --- View-owned ----------------------------------------------------------------------------

namespace {

// on_change is wrapped by view.guard before the loader sees it. The teardown lambda holds the
// loader, which keeps it alive until stop runs. start runs before the return, so the first request
// is already issued when the caller gets the loader.
template <class Loader>
std::shared_ptr<Loader> view_owned(View& view, std::function<void()> on_change) {
    auto loader = Loader::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace

// These three wrappers differ only in the loader type they pass to view_owned.
std::shared_ptr<EconomicCalendarLoader> use_economic_calendar(View& view, std::function<void()> on_change) {
    return view_owned<EconomicCalendarLoader>(view, std::move(on_change));
}
std::shared_ptr<MacroPulseLoader> use_macro_pulse(View& view, std::function<void()> on_change) {
    return view_owned<MacroPulseLoader>(view, std::move(on_change));
}
std::shared_ptr<EconomicSentimentLoader> use_economic_sentiment(View& view, std::function<void()> on_change) {
    return view_owned<EconomicSentimentLoader>(view, std::move(on_change));
}

}  // namespace zv::app
