// The watchlists' store for one page: the signed-in user's lists and the active list's items
// (the cached query "watchlist-data" with the active list's id: stale and read again every
// 60 s), the news pulse of the whole list in one call ("watchlist-news-pulse" keyed by the
// symbols joined by ",", every 2 minutes), the heat of each category ("watchlist-sector-heat",
// every 60 s), and the channel "ticker-analysis-updates" whose UPDATE changes of
// `ticker_analysis_cache` mark the list stale (joined while the list has items, again when
// their count changes, and again when the application wakes). Every answer is read once here
// into typed records; every change the page asks for marks the list stale when it succeeds.
//
//   WatchlistStore store(app.data, app.session, [&] { view.refresh("watchlist-table"); });
//   store.add("AAPL", [&](Result<void> r) { toast(r ? "AAPL added" : r.error().message); });
#pragma once

#include "base/listeners.hpp"
#include "base/result.hpp"
#include "base/weak_ptr.hpp"

#include <boost/json/fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::app {

class DataServices;
class QueryObserver;
class RealtimeChannel;
class SessionService;

namespace watchlists {

struct Watchlist {
    std::string id;
    std::string name;
    std::string category = "general";
    std::string description;  ///< empty for none
    bool is_default = false;
};

struct DailyPulse {
    double price = 0;
    double change = 0;  ///< percent
    std::string summary;
    double day_low = 0, day_high = 0, low_52w = 0, high_52w = 0;
    std::optional<double> rsi;
    std::optional<double> relative_volume;
    std::string structure;
};

/// The shared analysis of one symbol.
struct Analysis {
    std::optional<DailyPulse> daily_pulse;
    std::string action_state;  ///< "ignore", "observe", "building", "actionable", "risk"
    std::vector<std::string> action_reasons;
    std::optional<double> smc_index;
    std::vector<std::string> smc_reasons;
    std::optional<double> safety_score;
    std::vector<std::string> safety_reasons;
    std::optional<double> fmp_rank;
    std::vector<std::string> fmp_rank_reasons;
    std::string source;  ///< "built-in" or "model"
};

struct Item {
    std::string id;
    std::string symbol;
    std::optional<double> fundamental_score;
    std::optional<double> price;           ///< the quote's
    std::optional<double> change_percent;  ///< the quote's `changesPercentage`
    std::optional<Analysis> analysis;
};

struct WatchlistData {
    std::vector<Watchlist> watchlists;
    Watchlist active;
    std::vector<Item> items;
    bool is_paid = false;
};

struct NewsPulse {
    int article_count = 0;
    std::string sentiment;
    bool has_recent = false;
};

struct Article {
    std::string title, url, source, published_date, sentiment;
};

struct SectorHeat {
    int ticker_count = 0;
    bool is_hot = false;
    double relative_strength = 0;
    double avg_change = 0;
};

/// The analyst's verdict on the compared symbols, and who wrote it ("built-in" or "model").
struct Comparison {
    std::string verdict;
    std::string source;
};

/// The records of the answers, read once at the edge (missing fields take their defaults).
[[nodiscard]] WatchlistData read_watchlist_data(const boost::json::value& answer);
[[nodiscard]] std::map<std::string, NewsPulse> read_news_pulse(const boost::json::value& answer);
[[nodiscard]] std::vector<Article> read_articles(const boost::json::value& answer);
[[nodiscard]] std::map<std::string, SectorHeat> read_sector_heat(const boost::json::value& answer);

/// The realtime channel's name.
inline constexpr std::string_view analysis_channel = "ticker-analysis-updates";

class WatchlistStore {
public:
    /// `changed` hears every change of what the store holds. The services must outlive it.
    WatchlistStore(DataServices& data, SessionService& session, std::function<void()> changed);
    ~WatchlistStore();
    WatchlistStore(const WatchlistStore&) = delete;
    WatchlistStore& operator=(const WatchlistStore&) = delete;

    // --- Reading ---
    [[nodiscard]] const std::optional<WatchlistData>& data() const { return data_; }
    [[nodiscard]] bool loading() const;
    /// Why the lists could not be read, while nothing was read yet (empty otherwise).
    [[nodiscard]] std::string load_error() const;
    [[nodiscard]] const std::map<std::string, NewsPulse>& pulse() const { return pulse_; }
    [[nodiscard]] const std::map<std::string, SectorHeat>& heat() const { return heat_; }
    /// The chosen list; none is the default list.
    [[nodiscard]] const std::optional<std::string>& active_id() const { return active_id_; }
    void set_active(std::optional<std::string> id);
    /// Whether the analysis channel is joined.
    [[nodiscard]] bool live() const;

    // --- Changes (answered once the backend did or refused them) ---
    void add(const std::string& symbol, std::function<void(Result<void>)> done);
    void remove(const std::string& symbol, std::function<void(Result<void>)> done);
    /// Imports into the active list; answers how many were new.
    void import(const std::vector<std::string>& symbols, std::function<void(Result<int>)> done);
    /// Answers the new list's id.
    void create(const std::string& name, const std::string& category, const std::string& description,
                std::function<void(Result<std::string>)> done);
    void update(const std::string& id, const std::string& name, const std::string& category,
                const std::string& description, std::function<void(Result<void>)> done);
    void delete_list(const std::string& id, std::function<void(Result<void>)> done);
    /// Analyses every item (in parts of at most 100 symbols, the analyst's limit per call);
    /// answers how many were analysed.
    void analyze(std::function<void(Result<int>)> done);
    static constexpr std::size_t max_analyze_symbols = 100;

    // --- Calls that change nothing stored ---
    void compare(const std::vector<std::string>& symbols, std::function<void(Result<Comparison>)> done);
    /// The symbols of a shared watchlist link (the backend reads the page).
    void read_link(const std::string& url, std::function<void(Result<std::vector<std::string>>)> done);
    void articles(const std::string& symbol, std::function<void(Result<std::vector<Article>>)> done);

    /// Marks every "watchlist-data" query stale, so that they are read again.
    void invalidate();

private:
    void observe_lists();
    void analyze_from(std::shared_ptr<const std::vector<std::string>> symbols, std::size_t first, int analyzed,
                      std::function<void(Result<int>)> done);
    void observe_followers();
    void lists_changed();
    void open_channel();
    void close_channel();
    void post(boost::json::value body, std::string function, std::string failure,
              std::function<void(Result<boost::json::value>)> done);
    void notify();

    DataServices& services_;
    SessionService& session_;
    std::function<void()> changed_;
    std::optional<std::string> active_id_;
    std::optional<WatchlistData> data_;
    std::map<std::string, NewsPulse> pulse_;
    std::map<std::string, SectorHeat> heat_;
    std::string user_id_;
    std::string pulse_key_;
    bool heat_enabled_ = false;
    std::size_t channel_items_ = 0;
    std::unique_ptr<QueryObserver> lists_query_;
    std::unique_ptr<QueryObserver> pulse_query_;
    std::unique_ptr<QueryObserver> heat_query_;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Subscription session_sub_;
    base::Subscription dormant_sub_;
    base::WeakPtrFactory<WatchlistStore> weak_factory_{this};
};

}  // namespace watchlists
}  // namespace zv::app
