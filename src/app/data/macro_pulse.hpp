// The loaders of the macro page's pulse and sentiment panels, and the economic calendar
// loader the indexes page and the strategy lab share.
//
// - EconomicCalendarLoader (`use_economic_calendar`): fetch-economic-calendar once when it
//   appears; `refresh` fetches again.
// - MacroPulseLoader: asks fetch-macro-data to refresh the pulse table, then reads the table,
//   the calendar and the rates' yields, and builds the pulse record; again every hour while
//   awake. Going dormant stops its timer (no load); waking loads and restarts the timer.
// - EconomicSentimentLoader: get-macro-data without a body at start and on wake, and again
//   after "macro_updated" broadcasts on "macro_updates" (a burst gives one fetch). Dormant: the
//   channel is removed; waking subscribes a new one. A failure keeps the last good answer.
// Every loader numbers its requests: an answer of an older request never replaces a newer one.
//
//   auto pulse = use_macro_pulse(view, [&] { view.refresh("macro-pulse"); });
//   if (pulse->state().record) render(*pulse->state().record);
#pragma once

#include "analytics/macro/pulse.hpp"
#include "app/data/macro_loaders.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::app {

class DataServices;
class RealtimeChannel;
class View;

/// The hourly period of the pulse loader, and how long a burst of "macro_updated" is gathered.
inline constexpr base::Millis macro_pulse_interval{3'600'000};
inline constexpr base::Millis macro_update_debounce{2'000};

/// True when a backend answer marks itself as the demo market's ("source": "demo").
[[nodiscard]] bool answer_is_demo(const boost::json::value& answer);

// --- Economic calendar -------------------------------------------------------------------

class EconomicCalendarLoader : public std::enable_shared_from_this<EconomicCalendarLoader> {
public:
    [[nodiscard]] static std::shared_ptr<EconomicCalendarLoader> create(DataServices& data,
                                                                        std::function<void()> on_change);
    void start();
    void stop();
    void refresh();
    /// `data` is the calendar record; `error` the failure text (the last record stays).
    [[nodiscard]] const LoaderState& state() const { return state_; }

private:
    EconomicCalendarLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void fetch();

    DataServices& data_;
    std::function<void()> on_change_;
    LoaderState state_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
};

/// Calls fetch-economic-calendar (no body) with the user's token; concurrent callers share one
/// request. `done` gets the answer, or the failure's text.
void request_economic_calendar(DataServices& data, std::function<void(Result<boost::json::value>)> done);

// --- Macro pulse -------------------------------------------------------------------------

struct MacroPulseState {
    bool loading = true;  ///< the first load has not finished
    std::optional<analytics::macro::PulseRecord> record;
    bool demo = false;  ///< an answer behind the record said it is the demo market's
};

class MacroPulseLoader : public std::enable_shared_from_this<MacroPulseLoader> {
public:
    [[nodiscard]] static std::shared_ptr<MacroPulseLoader> create(DataServices& data, std::function<void()> on_change);
    void start();
    void stop();
    [[nodiscard]] const MacroPulseState& state() const { return state_; }

private:
    MacroPulseLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    struct Round;
    void load(bool first);
    void refresh_table(std::uint64_t seq, std::string_view failure_log, std::function<void()> then);
    void gather(std::uint64_t seq, bool first, bool second_try);
    void finish(std::uint64_t seq, const Round& round, bool first, bool second_try);
    void start_timer();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    MacroPulseState state_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
    base::Timer timer_;
    base::Subscription dormant_;
};

/// The record built from the table rows (newest first), the calendar's events and the rates'
/// yields; nothing when there are no rows. Exposed for tests.
[[nodiscard]] std::optional<analytics::macro::PulseRecord> pulse_record(const boost::json::value& rows,
                                                                        const boost::json::value& calendar,
                                                                        const boost::json::value& rates);
/// The 2Y, 10Y and 30Y yields of a fetch-fred-rates answer (empty without a curve).
[[nodiscard]] std::vector<analytics::macro::PulseYield> rate_yields(const boost::json::value& rates);

// --- Economic sentiment ------------------------------------------------------------------

class EconomicSentimentLoader : public std::enable_shared_from_this<EconomicSentimentLoader> {
public:
    [[nodiscard]] static std::shared_ptr<EconomicSentimentLoader> create(DataServices& data,
                                                                         std::function<void()> on_change);
    void start();
    void stop();
    void refresh();
    /// `data`: the last answer with a `totalScore` (kept beside a later error).
    [[nodiscard]] const LoaderState& state() const { return state_; }
    /// Whether the "macro_updates" channel is held (for tests).
    [[nodiscard]] bool subscribed() const { return channel_ != nullptr; }

private:
    EconomicSentimentLoader(DataServices& data, std::function<void()> on_change)
        : data_(data), on_change_(std::move(on_change)) {}
    void wake();
    void subscribe();
    void unsubscribe();
    void fetch();
    void changed();

    DataServices& data_;
    std::function<void()> on_change_;
    LoaderState state_;
    std::uint64_t sequence_ = 0;
    bool started_ = false;
    std::shared_ptr<RealtimeChannel> channel_;
    base::Timer debounce_;
    base::Subscription dormant_;
};

// --- Owned by a view: started at once, stopped at teardown -------------------------------
[[nodiscard]] std::shared_ptr<EconomicCalendarLoader> use_economic_calendar(View& view,
                                                                            std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<MacroPulseLoader> use_macro_pulse(View& view, std::function<void()> on_change);
[[nodiscard]] std::shared_ptr<EconomicSentimentLoader> use_economic_sentiment(View& view,
                                                                              std::function<void()> on_change);

}  // namespace zv::app
