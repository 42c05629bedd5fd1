/*
 * Keeps the signed-in user's trades in memory and talks to the "manage-trades" backend function
 * for listing, creating, updating, deleting, importing and fetching single trades. All requests go
 * through `call`, which checks sign-in, removes the client's error prefix and ignores answers that
 * arrive after the store is gone. Every successful write is followed by a full `refetch`, and so
 * is each change on a realtime channel filtered to the user's rows. `apply_filters` then rebuilds
 * the filtered list, the statistics and the strategy list, and `notify` tells the owner. A change
 * of user drops everything, and `fetch_generation_` discards list answers meant for the previous
 * user.
 */
#include "app/journal/trade_journal.hpp"

#include "analytics/journal/time.hpp"
#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/realtime_client.hpp"
#include "app/session/session_service.hpp"
#include "base/log.hpp"
#include "wire/journal/trade_wire.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <cmath>
#include <iterator>
#include <utility>

namespace zv::app::journal {

namespace json = boost::json;
namespace aj = analytics::journal;

namespace {

// The backend function that handles every action this store sends.
constexpr std::string_view function_name = "manage-trades";
constexpr std::string_view not_signed_in = "User not authenticated";
// The data client's wording for an answer that is not a success; the backend's own message
// follows it and is what the user reads.
constexpr std::string_view non_2xx_prefix = "Edge Function returned a non-2xx status code: ";

// Gives each store its own number, so that two stores never share a channel name. The counter is
// atomic, so stores constructed at the same time still get distinct numbers.
std::atomic<std::uint64_t> next_instance{1};

}  // namespace

// Instance 3 gives "trades-realtime-3".
std::string trades_channel_name(std::uint64_t instance) { return "trades-realtime-" + std::to_string(instance); }

json::object trade_for_ai(const Trade& t) {
    // The analyst reads the wire record's fields under camel-case names; images stay with the
    // user (only how many there are).
    static constexpr std::pair<std::string_view, std::string_view> fields[] = {
        {"id", "id"},
        {"ticker", "ticker"},
        {"asset_type", "assetType"},
        {"direction", "direction"},
        {"entry_price", "entryPrice"},
        {"exit_price", "exitPrice"},
        {"entry_date", "entryDate"},
        {"exit_date", "exitDate"},
        {"position_size", "positionSize"},
        {"r_multiple", "rMultiple"},
        {"pnl_percent", "pnlPercent"},
        {"pnl_dollar", "pnlDollar"},
        {"timeframe", "timeframe"},
        {"strategy_tag", "strategyTag"},
        {"outcome", "outcome"},
        {"pre_trade_plan", "preTradePlan"},
        {"post_trade_review", "postTradeReview"},
        {"execution_tag", "executionTag"},
        {"why_trade", "whyTrade"},
        {"what_saw", "whatSaw"},
        {"entry_rationale", "entryRationale"},
        {"exit_rationale", "exitRationale"},
        {"what_right", "whatRight"},
        {"what_wrong", "whatWrong"},
        {"emotional_state", "emotionalState"},
        {"discipline_score", "disciplineScore"},
        {"probability_at_entry", "probabilityAtEntry"},
        {"risk_score_at_entry", "riskScoreAtEntry"},
        {"market_regime_at_entry", "marketRegimeAtEntry"},
        {"volatility_regime", "volatilityRegime"},
        {"ai_summary", "aiSummary"},
        {"screenshot_count", "screenshotCount"},
    };
    // `at` throws when the wire record lacks a column, so every column listed in `fields` must be
    // one that `trade_to_wire` writes.
    const json::object wire = wire::journal::trade_to_wire(t, wire::journal::WireImages::count);
    json::object o;
    o.reserve(std::size(fields));
    for (const auto& [column, key] : fields) o[key] = wire.at(column);
    return o;
}

json::object stats_for_ai(const TradeStatistics& s) {
    json::object o{{"totalTrades", s.total_trades},
                   {"winRate", s.win_rate},
                   {"avgRMultiple", s.avg_r_multiple},
                   {"expectancy", s.expectancy},
                   {"totalPnl", s.total_pnl},
                   {"bestTrade", s.best_trade},
                   {"worstTrade", s.worst_trade},
                   {"planAdherenceRate", s.plan_adherence_rate},
                   {"avgConfidenceAccuracy", s.avg_confidence_accuracy},
                   {"avgExecutionQuality", s.avg_execution_quality}};
    // JSON has no infinity: a journal with wins and no losses says so.
    const bool infinite = s.profit_factor_infinite();
    // A NaN or finite-overflow profit factor is also sent as null, with the flag staying false.
    o["profitFactor"] = infinite || !std::isfinite(s.profit_factor) ? json::value(nullptr) : json::value(s.profit_factor);
    o["profitFactorInfinite"] = infinite;
    return o;
}

// The subscriptions are set up before `session_changed`, so the first load already reacts to
// dormancy.
TradeJournal::TradeJournal(DataServices& data, SessionService& session, std::function<void()> changed)
    : data_(data),
      session_(session),
      changed_(std::move(changed)),
      channel_name_(trades_channel_name(next_instance.fetch_add(1))) {
    // The subscriptions are members and end with the store.
    session_sub_ = session_.on_change([this] { session_changed(); });
    // When waking with no signed-in user, nothing is done, because there is no channel to rejoin.
    dormant_sub_ = data_.activity().on_dormant_change([this](bool dormant) {
        // Dormancy removed every channel; waking joins ours again and catches up on what
        // changed meanwhile.
        if (dormant) {
            // Only the handle is dropped; `remove_channel` is skipped, since dormancy already
            // removed the channel.
            channel_.reset();
            return;
        }
        if (user_id_.empty()) return;
        open_channel();
        refetch();
    });
    session_changed();
}

// The channel's handler captures `this`, so the channel is removed here, before the store is gone.
TradeJournal::~TradeJournal() { close_channel(); }

bool TradeJournal::is_authenticated() const { return session_.is_authenticated(); }

bool TradeJournal::live() const { return channel_ && channel_->joined(); }

// Searches the unfiltered list, so trades hidden by filters are found too. The pointer is valid
// only until the next list answer replaces `all_`.
const Trade* TradeJournal::find(std::string_view id) const {
    for (const auto& t : all_)
        if (t.id == id) return &t;
    return nullptr;
}

void TradeJournal::session_changed() {
    const AuthUser* user = session_.user();
    const std::string id = user ? user->id : std::string();
    // Notifications that keep the same user change nothing, and the list stays as it is.
    if (id == user_id_) return;
    // Another user (or none): nothing of the previous one stays.
    user_id_ = id;
    close_channel();
    all_.clear();
    expanded_.reset();
    // Any list request still in flight now carries an old generation, so its answer is dropped.
    ++fetch_generation_;
    fetching_ = false;
    refetch_queued_ = false;
    // Rebuilds the filtered list, statistics and strategies from the now empty list.
    apply_filters();
    if (!user_id_.empty()) {
        open_channel();
        refetch();
    } else {
        loading_ = false;
        notify();
    }
}

// Closes first, so at most one channel exists. While dormant it opens none, and the dormancy
// handler reopens it on waking.
void TradeJournal::open_channel() {
    close_channel();
    if (data_.activity().is_dormant()) return;
    channel_ = data_.realtime().channel(channel_name_);
    // The handler is the channel's, which this store owns and removes before it goes.
    channel_->on_postgres_changes("*", "trades", "user_id=eq." + user_id_, [this](const PostgresChange& change) {
        log::info("[Trades Realtime] Change received: {}", change.event_type);
        refetch();
    });
    channel_->subscribe();
}

void TradeJournal::close_channel() {
    if (!channel_) return;
    data_.realtime().remove_channel(channel_);
    channel_.reset();
}

// Bursts of changes are coalesced: any number of changes during one list request cause exactly one
// more request after it.
void TradeJournal::refetch() {
    if (user_id_.empty()) return;
    // One list request at a time; changes during it fetch once more when it ends.
    if (fetching_) {
        refetch_queued_ = true;
        return;
    }
    fetching_ = true;
    // The loading flag is raised only for an empty list, so refreshing a shown list keeps it on
    // screen.
    const bool first = all_.empty();
    if (first && !loading_) {
        loading_ = true;
        notify();
    }
    const std::uint64_t generation = fetch_generation_;
    call(json::object{{"action", "list"}}, [this, generation](Result<json::value> r) {
        if (generation != fetch_generation_) return;  // another user's answer
        fetching_ = false;
        loading_ = false;
        if (!r) {
            // The list keeps what it showed; nothing invented in its place.
            log::error("[TradeJournal] Error fetching trades: {}", r.error().message);
        } else {
            std::vector<Trade> list;
            // An answer without a "trades" array yields an empty list.
            const json::value* rows = r->is_object() ? r->as_object().if_contains("trades") : nullptr;
            if (rows && rows->is_array()) {
                list.reserve(rows->get_array().size());
                for (const auto& row : rows->get_array()) {
                    auto read = wire::journal::trade_from_row(row);
                    // Unreadable rows are logged and skipped, and the rest of the list is still
                    // shown.
                    if (!read.problems.empty()) {
                        log::warn("[TradeJournal] Unreadable trade {}: {}", read.trade.id, read.problems.front().message);
                        continue;
                    }
                    list.push_back(std::move(read.trade));
                }
            }
            all_ = std::move(list);
            apply_filters();
        }
        // The queued request starts before `notify`, so the owner sees the new list while the next
        // fetch is already under way.
        if (refetch_queued_) {
            refetch_queued_ = false;
            refetch();
        }
        notify();
    });
}

void TradeJournal::set_filters(JournalFilters filters) {
    filters_ = std::move(filters);
    apply_filters();
    notify();
}

void TradeJournal::apply_filters() {
    // Date filters are evaluated against the clock's current time. Statistics cover the filtered
    // trades, but strategies are taken from all trades, so the strategy choices do not shrink with
    // the filter.
    filtered_ = aj::filter_trades(all_, filters_, data_.clock().now());
    stats_ = aj::trade_statistics(filtered_);
    strategies_ = aj::strategies(all_);
}

void TradeJournal::toggle_expand(const std::string& id) {
    // Clicking the expanded trade collapses it; clicking any other trade expands that one instead.
    if (expanded_ == id)
        expanded_.reset();
    else
        expanded_ = id;
    notify();
}

void TradeJournal::set_expanded(std::optional<std::string> id) {
    expanded_ = std::move(id);
    notify();
}

void TradeJournal::notify() {
    if (changed_) changed_();
}

void TradeJournal::call(json::object body, std::function<void(Result<json::value>)> done) {
    // When signed out, `done` runs at once, before this call returns, with a 401 failure.
    if (!session_.is_authenticated()) return done(fail(std::string(not_signed_in), 401));
    // The completion is bound to this store's weak pointer: nothing runs once it is gone.
    invoke_with_auth(data_.backend(), function_name, {.body = std::move(body)},
                     [weak = weak_factory_.get_weak_ptr(), done = std::move(done)](CallResult r) {
                         // Because this guard stops completions once the store is gone, the
                         // callers' lambdas can capture `this`.
                         if (!weak) return;
                         if (r.error) {
                             std::string message = *r.error;
                             // "Edge Function returned a non-2xx status code: Trade not found"
                             // becomes "Trade not found".
                             if (message.starts_with(non_2xx_prefix)) message.erase(0, non_2xx_prefix.size());
                             return done(fail(std::move(message), r.status));
                         }
                         // A success answer that carries an "error" string is still reported as a
                         // failure, with that text.
                         if (const auto* o = r.data.if_object())
                             if (const auto* e = o->if_contains("error"); e && e->is_string())
                                 return done(fail(std::string(e->get_string()), r.status));
                         done(std::move(r.data));
                     });
}

namespace {

// A failed call passes its error through unchanged. A success without a readable "trade" object
// becomes a failure with the first reading problem.
Result<Trade> trade_of(const Result<json::value>& r) {
    if (!r) return r.error();
    const json::value* row = r->is_object() ? r->as_object().if_contains("trade") : nullptr;
    if (!row) return fail("The backend answered without the trade");
    auto read = wire::journal::trade_from_row(*row);
    if (!read.problems.empty()) return fail(read.problems.front().message);
    return std::move(read.trade);
}

// The columns the editor writes (not the review, the execution tag or the second image list).
constexpr std::string_view editor_columns[] = {
    "ticker",         "asset_type",       "direction",     "entry_price",        "exit_price",
    "entry_date",     "exit_date",        "position_size", "timeframe",          "strategy_tag",
    "pre_trade_plan", "why_trade",        "what_saw",      "entry_rationale",    "exit_rationale",
    "what_right",     "what_wrong",       "emotional_state", "discipline_score", "screenshots",
    "probability_at_entry", "risk_score_at_entry", "market_regime_at_entry", "sector_alignment",
    "volatility_regime", "ai_summary"};

// Copies only the editor's columns that the wire record actually contains. Columns missing from
// the record are left out, not sent as null.
json::object editor_fields(const Trade& t) {
    json::object row = wire::journal::trade_to_wire(t, wire::journal::WireImages::include);
    json::object out;
    for (std::string_view c : editor_columns)
        if (auto* v = row.if_contains(c)) out[c] = *v;
    return out;
}

}  // namespace

void TradeJournal::add_trade(const Trade& t, std::function<void(Result<Trade>)> done) {
    call(json::object{{"action", "create"}, {"trade", editor_fields(t)}},
         [this, done = std::move(done)](Result<json::value> r) {
             auto saved = trade_of(r);
             if (saved) refetch();
             done(std::move(saved));
         });
}

// For example, if `before` and `after` differ only in ticker AAPL to TSLA, then `updates` holds
// just {"ticker": "TSLA"}. `expectedUpdatedAt` carries `before`'s `updated_at`.
void TradeJournal::update_trade(const Trade& before, const Trade& after, std::function<void(Result<Trade>)> done) {
    // Only what changed is sent, so a field changed elsewhere meanwhile is not overwritten;
    // the version check refuses the edit anyway when the row moved on.
    const json::object old_fields = editor_fields(before);
    json::object updates;
    for (const auto& kv : editor_fields(after)) {
        const auto* was = old_fields.if_contains(kv.key());
        // A list answer has no images: the editor's images are sent when it has any or had any.
        if (kv.key() == "screenshots" && before.screenshots.empty() && before.screenshot_count > 0 &&
            after.screenshots.empty())
            continue;
        if (!was || *was != kv.value()) updates[kv.key()] = kv.value();
    }
    call(json::object{{"action", "update"},
                      {"tradeId", before.id},
                      {"updates", std::move(updates)},
                      {"expectedUpdatedAt", aj::format_iso_instant(before.updated_at)}},
         [this, done = std::move(done)](Result<json::value> r) {
             auto saved = trade_of(r);
             if (saved) refetch();
             done(std::move(saved));
         });
}

void TradeJournal::delete_trade(const std::string& id, std::function<void(Result<void>)> done) {
    call(json::object{{"action", "delete"}, {"tradeId", id}}, [this, id, done = std::move(done)](Result<json::value> r) {
        if (!r) return done(r.error());
        // A deleted trade that was expanded must not stay selected.
        if (expanded_ == id) expanded_.reset();
        refetch();
        done({});
    });
}

// Import rows include the images, unlike the AI record. A missing or non-numeric "imported" or
// "skipped" count keeps `ImportResult`'s own value, and fractional counts are truncated.
void TradeJournal::import_trades(const std::vector<Trade>& trades, std::function<void(Result<ImportResult>)> done) {
    json::array rows;
    rows.reserve(trades.size());
    for (const auto& t : trades) rows.push_back(wire::journal::trade_to_wire(t, wire::journal::WireImages::include));
    call(json::object{{"action", "import"}, {"trades", std::move(rows)}},
         [this, done = std::move(done)](Result<json::value> r) {
             if (!r) return done(r.error());
             ImportResult out;
             if (const auto* o = r->if_object()) {
                 if (const auto* v = o->if_contains("imported"); v && v->is_number())
                     out.imported = static_cast<int>(v->to_number<double>());
                 if (const auto* v = o->if_contains("skipped"); v && v->is_number())
                     out.skipped = static_cast<int>(v->to_number<double>());
             }
             // The list is refetched even when every row was skipped.
             refetch();
             done(out);
         });
}

// Reads one trade without touching the list, the filters or the expansion; the lambda does not
// capture `this`.
void TradeJournal::get_trade(const std::string& id, std::function<void(Result<Trade>)> done) {
    call(json::object{{"action", "get"}, {"tradeId", id}},
         [done = std::move(done)](Result<json::value> r) { done(trade_of(r)); });
}

}  // namespace zv::app::journal
