/*
 * Keeps the front end's shared state as a pure reducer plus a store that owns the current value.
 * Every change goes through dispatch, which runs the reducer, writes the persisted subset to the
 * local store and then notifies listeners; stored text is read at construction and again on each
 * reset.
 */
#include "app/frame/app_state.hpp"

#include "app/local_store.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/symbol.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <cctype>

namespace zv::app {

namespace json = boost::json;

// The state is taken by value and returned changed; text actions other than the ticker accept any
// text unchecked.
AppStateValues reduce(AppStateValues s, const AppAction& a, const AppStateValues& reset_to) {
    switch (a.type) {
        case AppActionType::SET_TICKER:
            // What is no symbol leaves the selection as it was.
            if (auto symbol = base::read_symbol(a.text)) s.selected_ticker = std::move(*symbol);
            break;
        case AppActionType::SET_TIMEFRAME:
            s.selected_timeframe = a.text;
            break;
        case AppActionType::SET_MARKET_REGIME:
            s.market_regime = a.text;
            break;
        case AppActionType::SET_DATA_STATUS:
            s.data_status = a.text;
            break;
        case AppActionType::SET_LAST_VIEWED_PAGE:
            s.last_viewed_page = a.text;
            break;
        case AppActionType::TOGGLE_SIDEBAR:
            s.sidebar_collapsed = !s.sidebar_collapsed;
            break;
        case AppActionType::SET_SIDEBAR_COLLAPSED:
            s.sidebar_collapsed = a.flag;
            break;
        case AppActionType::RESET_STATE:
            // Reset replaces every field, so the regime, data status and last page return to their
            // defaults while the stored subset is restored.
            return reset_to;
    }
    return s;
}

Result<AppStateValues> parse_persisted_state(std::string_view stored) {
    boost::system::error_code ec;
    auto v = json::parse(stored, ec);
    // Parse failures carry a message starting "SyntaxError: ", which the caller logs before using
    // defaults.
    if (ec) return fail("SyntaxError: " + ec.message());
    if (!v.is_object()) return fail("the stored app state is not an object");
    AppStateValues s;
    if (const auto t = base::json_text(v, "selectedTicker"))
        if (auto symbol = base::read_symbol(*t)) s.selected_ticker = std::move(*symbol);
    if (const auto t = base::json_text(v, "selectedTimeframe"); t && !t->empty()) s.selected_timeframe = *t;
    if (const auto c = base::json_bool(v, "sidebarCollapsed")) s.sidebar_collapsed = *c;
    return s;
}

std::string persisted_state_json(const AppStateValues& s) {
    return json::serialize(json::object{{"sidebarCollapsed", s.sidebar_collapsed},
                                        {"selectedTicker", s.selected_ticker},
                                        {"selectedTimeframe", s.selected_timeframe}});
}

// `state_` is declared after `store_`, so `read_stored` can already use the store here.
AppStore::AppStore(LocalStore& store) : store_(store), state_(read_stored()) {}

AppStore::~AppStore() = default;

AppStateValues AppStore::read_stored() const {
    const auto stored = store_.get(app_state_key);
    if (!stored) return {};
    auto parsed = parse_persisted_state(*stored);
    if (!parsed) {
        log::warn("Failed to load app state from localStorage: {}", parsed.error().message);
        return {};
    }
    return *parsed;
}

void AppStore::dispatch(const AppAction& action) {
    // Storage is read only for a reset, so ordinary actions cost no read.
    AppStateValues next =
        reduce(state_, action, action.type == AppActionType::RESET_STATE ? read_stored() : AppStateValues{});
    // An action that changes nothing neither writes nor notifies, such as setting the same ticker
    // twice.
    if (next == state_) return;
    state_ = std::move(next);
    // A failed write is only logged: the new state is kept and listeners still run.
    if (auto saved = store_.set(app_state_key, persisted_state_json(state_)); !saved)
        log::warn("Failed to persist app state: {}", saved.error().message);
    listeners_.notify(state_);
}

base::Subscription AppStore::on_change(Listener fn) { return listeners_.add(std::move(fn)); }

}  // namespace zv::app
