// The journal's store: the signed-in user's trades while a journal view is shown. It loads
// the list through manage-trades, follows the `trades` table's changes on a realtime channel
// of its own (joined again, and the list fetched again, when the application wakes from
// dormancy), holds the log's filters and the expanded row, and saves, changes, deletes and
// imports trades. Every save reports back only once the backend has answered, so a page
// closes its editor on success and keeps what was typed on failure.
//
//   TradeJournal journal(app.data, app.session, [&] { view.refresh("journal-log"); });
//   journal.add_trade(t, [&](Result<Trade> saved) { if (saved) close_editor(); else toast(saved.error()); });
//   const TradeStatistics& s = journal.stats();
#pragma once

#include "analytics/journal/statistics.hpp"
#include "analytics/journal/trade.hpp"
#include "base/clock.hpp"
#include "base/listeners.hpp"
#include "base/result.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

class DataServices;
class RealtimeChannel;
class SessionService;

namespace journal {

using analytics::journal::JournalFilters;
using analytics::journal::Trade;
using analytics::journal::TradeStatistics;

/// The realtime channel's name: "trades-realtime" followed by the store's own number, so two
/// stores (a page and a dashboard card) never share one.
[[nodiscard]] std::string trades_channel_name(std::uint64_t instance);

/// What an import saved.
struct ImportResult {
    int imported = 0;
    int skipped = 0;  ///< already in the journal
};

/// The record as the coach and checklist requests carry it (camelCase fields, no images).
[[nodiscard]] boost::json::object trade_for_ai(const Trade& t);
/// The statistics as the requests carry them; an infinite profit factor is sent as null with
/// `profitFactorInfinite` set.
[[nodiscard]] boost::json::object stats_for_ai(const TradeStatistics& s);

class TradeJournal {
public:
    /// `changed` is called after every change of the list, the filters, the loading state or
    /// the expanded row. The services must outlive the store.
    TradeJournal(DataServices& data, SessionService& session, std::function<void()> changed);
    ~TradeJournal();
    TradeJournal(const TradeJournal&) = delete;
    TradeJournal& operator=(const TradeJournal&) = delete;

    // --- Reading ---
    /// The filtered list, in the backend's order.
    [[nodiscard]] const std::vector<Trade>& trades() const { return filtered_; }
    [[nodiscard]] const std::vector<Trade>& all_trades() const { return all_; }
    [[nodiscard]] const JournalFilters& filters() const { return filters_; }
    void set_filters(JournalFilters filters);
    [[nodiscard]] const TradeStatistics& stats() const { return stats_; }
    /// The distinct non-empty strategy tags of every trade, first seen first.
    [[nodiscard]] const std::vector<std::string>& strategies() const { return strategies_; }
    [[nodiscard]] const Trade* find(std::string_view id) const;
    [[nodiscard]] bool is_loading() const { return loading_; }
    [[nodiscard]] bool is_authenticated() const;
    /// The user the list belongs to (empty when signed out).
    [[nodiscard]] const std::string& user_id() const { return user_id_; }
    /// The realtime channel's name.
    [[nodiscard]] const std::string& channel_name() const { return channel_name_; }
    /// Whether the realtime channel is joined.
    [[nodiscard]] bool live() const;

    // --- The expanded row ---
    [[nodiscard]] const std::optional<std::string>& expanded_trade_id() const { return expanded_; }
    /// Expands the row, or collapses it when it is the expanded one.
    void toggle_expand(const std::string& id);
    void set_expanded(std::optional<std::string> id);

    // --- Changes (answered once the backend confirmed or refused) ---
    void add_trade(const Trade& t, std::function<void(Result<Trade>)> done);
    /// Sends every field the editor writes; the backend refuses it (409) when the trade was
    /// changed since `before.updated_at`.
    void update_trade(const Trade& before, const Trade& after, std::function<void(Result<Trade>)> done);
    void delete_trade(const std::string& id, std::function<void(Result<void>)> done);
    /// Saves every trade or none.
    void import_trades(const std::vector<Trade>& trades, std::function<void(Result<ImportResult>)> done);
    /// One trade with its images.
    void get_trade(const std::string& id, std::function<void(Result<Trade>)> done);

    /// Fetches the list again (after a change, a realtime event or a wake-up).
    void refetch();

private:
    void session_changed();
    void open_channel();
    void close_channel();
    void apply_filters();
    void notify();
    void call(boost::json::object body, std::function<void(Result<boost::json::value>)> done);

    DataServices& data_;
    SessionService& session_;
    std::function<void()> changed_;
    std::string channel_name_;
    std::string user_id_;
    std::vector<Trade> all_;
    std::vector<Trade> filtered_;
    JournalFilters filters_;
    TradeStatistics stats_;
    std::vector<std::string> strategies_;
    std::optional<std::string> expanded_;
    bool loading_ = false;
    std::uint64_t fetch_generation_ = 0;
    bool refetch_queued_ = false;
    bool fetching_ = false;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription session_sub_;
    base::Subscription dormant_sub_;
    base::WeakPtrFactory<TradeJournal> weak_factory_{this};
};

}  // namespace journal
}  // namespace zv::app
