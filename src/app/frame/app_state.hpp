// The application state: the small record several pages read (the selected ticker and
// timeframe, the market regime, the data status, the page last shown, the sidebar width).
// It changes only through actions; every change is written to the local store, of which
// `selectedTicker`, `selectedTimeframe` and `sidebarCollapsed` survive a restart under
// "zorvane-app-state".
//
//   AppStore store(local_store);
//   store.set_ticker("tsla");                      // state().selected_ticker == "TSLA"
//   auto sub = store.on_change([&] { view.refresh("frame-sidebar"); });
#pragma once

#include "app/backend_client.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zv::app {

class LocalStore;

/// The local-store key of the persisted subset.
inline constexpr std::string_view app_state_key = "zorvane-app-state";

struct AppStateValues {
    std::string selected_ticker = "AAPL";   ///< always upper case
    std::string selected_timeframe = "1D";  ///< "1D", "1W", "1M" or "3M"
    std::string market_regime = "unknown";  ///< "risk-on", "risk-off", anything else is neutral
    std::string data_status = "delayed";    ///< "live" or "delayed"
    std::string last_viewed_page = "/";
    bool sidebar_collapsed = false;

    friend bool operator==(const AppStateValues&, const AppStateValues&) = default;
};

enum class AppActionType {
    SET_TICKER,
    SET_TIMEFRAME,
    SET_MARKET_REGIME,
    SET_DATA_STATUS,
    SET_LAST_VIEWED_PAGE,
    TOGGLE_SIDEBAR,
    SET_SIDEBAR_COLLAPSED,
    RESET_STATE,
};

struct AppAction {
    AppActionType type;
    std::string text;   ///< payload of the SET_ text actions
    bool flag = false;  ///< payload of SET_SIDEBAR_COLLAPSED
};

/// The state after `action` (RESET_STATE gives `reset_to`: defaults plus what storage holds).
[[nodiscard]] AppStateValues reduce(AppStateValues state, const AppAction& action, const AppStateValues& reset_to = {});

/// Defaults with the stored subset laid over them. A missing field keeps its default; text
/// that is not a JSON object is an error (the caller warns and uses the defaults).
[[nodiscard]] Result<AppStateValues> parse_persisted_state(std::string_view stored);
/// The stored form: exactly sidebarCollapsed, selectedTicker and selectedTimeframe.
[[nodiscard]] std::string persisted_state_json(const AppStateValues& state);

/// The one store of the front end. Lives as long as the program; used on the core loop only.
class AppStore {
public:
    explicit AppStore(LocalStore& store);
    ~AppStore();
    AppStore(const AppStore&) = delete;
    AppStore& operator=(const AppStore&) = delete;

    [[nodiscard]] const AppStateValues& state() const { return state_; }
    void dispatch(const AppAction& action);

    void set_ticker(std::string_view ticker) { dispatch({AppActionType::SET_TICKER, std::string(ticker)}); }
    void set_timeframe(std::string_view tf) { dispatch({AppActionType::SET_TIMEFRAME, std::string(tf)}); }
    void set_market_regime(std::string_view regime) {
        dispatch({AppActionType::SET_MARKET_REGIME, std::string(regime)});
    }
    void set_data_status(std::string_view status) { dispatch({AppActionType::SET_DATA_STATUS, std::string(status)}); }
    void set_last_viewed_page(std::string_view path) {
        dispatch({AppActionType::SET_LAST_VIEWED_PAGE, std::string(path)});
    }
    void toggle_sidebar() { dispatch({AppActionType::TOGGLE_SIDEBAR}); }
    void set_sidebar_collapsed(bool collapsed) { dispatch({AppActionType::SET_SIDEBAR_COLLAPSED, {}, collapsed}); }

    /// Called after every change that altered the state. Removed when the handle goes.
    using Listener = std::function<void(const AppStateValues&)>;
    [[nodiscard]] base::Subscription on_change(Listener fn);

private:
    [[nodiscard]] AppStateValues read_stored() const;

    LocalStore& store_;
    AppStateValues state_;
    base::Listeners<const AppStateValues&> listeners_;
};

}  // namespace zv::app
