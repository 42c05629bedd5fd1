/*
 * Warms backend stock data for up to three symbols when a window starts. `prefetch_candidates`
 * picks the symbols; then, per window, a `Job` walks two sequential phases. First `check_next`
 * reads each symbol's stored `updated_at`, one query at a time. Then, after a first pause,
 * `call_next` asks the backend function for each stale symbol, pausing between calls. Every
 * asynchronous step goes through a weak pointer and a lookup in `jobs_`, so `cancel`, `finish` or
 * destroying the object stops the chain.
 */
#include "app/frame/prefetch.hpp"

#include "app/backend_client.hpp"
#include "app/frame/app_state.hpp"
#include "app/frame/navigation.hpp"
#include "app/local_store.hpp"
#include "app/ui/window_state.hpp"
#include "base/clock.hpp"
#include "base/json_fields.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace zv::app {

namespace json = boost::json;

namespace {

constexpr std::size_t prefetch_count = 3;
constexpr std::string_view fallback_symbols[] = {"AAPL", "NVDA", "MSFT", "TSLA", "SPY"};

// An absent or unparseable text gives nullopt, and the caller then skips that source.
std::optional<json::value> parse(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(*text, ec);
    if (ec) return std::nullopt;
    return v;
}

}  // namespace

// Upper-cases and de-duplicates across all sources and stops at three. For example, tabs "tsla"
// and "aapl" plus stored ticker "TSLA" give TSLA, AAPL, then NVDA from the fallback list (AAPL is
// already there). With no sources at all, the result is AAPL, NVDA, MSFT.
std::vector<std::string> prefetch_candidates(const std::optional<std::string>& stock_tabs,
                                             const std::optional<std::string>& app_state) {
    std::vector<std::string> out;
    auto add = [&](std::string_view symbol) {
        std::string s = base::upper_ascii(symbol);
        if (s.empty() || out.size() >= prefetch_count || std::find(out.begin(), out.end(), s) != out.end()) return;
        out.push_back(std::move(s));
    };
    // Step 1a: the symbols of the window's stock tabs.
    if (auto tabs = parse(stock_tabs)) {
        if (const auto* list = base::json_member(*tabs, "tabs"); list && list->is_array())
            for (const auto& tab : list->as_array())
                if (const auto symbol = base::json_text(tab, "symbol")) add(*symbol);
    }
    // Step 1b: the stored ticker.
    if (auto state = parse(app_state))
        if (const auto ticker = base::json_text(*state, "selectedTicker")) add(*ticker);
    // Step 1c: the usual names until there are three.
    for (auto s : fallback_symbols) add(s);
    return out;
}

// The parsed time's epoch count is compared with `now_ms` as milliseconds, using a strict
// comparison. A row exactly 300000 ms old is fresh; one 400000 ms old is stale. An unparseable
// stamp counts as stale.
bool prefetch_stale(const std::optional<std::string>& updated_at, std::int64_t now_ms) {
    if (!updated_at) return true;
    const auto at = base::parse_iso8601(*updated_at);
    return !at || now_ms - at->time_since_epoch().count() > prefetch_stale_after_ms;
}

// `checked` indexes `symbols` during the read phase, and `called` indexes `stale` during the call
// phase. `wait` holds whichever pause is pending.
struct StartupPrefetch::Job {
    std::vector<std::string> symbols;
    std::vector<std::string> stale;
    std::size_t checked = 0;
    std::size_t called = 0;
    base::Timer wait;
};

StartupPrefetch::StartupPrefetch(BackendClient& backend, base::Clock& clock, LocalStore& store, Windows& windows)
    : backend_(backend), clock_(clock), store_(store), windows_(windows) {}

StartupPrefetch::~StartupPrefetch() = default;

void StartupPrefetch::run(const std::string& window_id) {
    // Only a job that is still running blocks a second start. After `finish` removes it, `run`
    // starts over.
    if (jobs_.contains(window_id)) return;
    auto job = std::make_unique<Job>();
    job->symbols =
        prefetch_candidates(windows_.get_or_create(window_id).get(stock_tabs_key), store_.get(app_state_key));
    jobs_[window_id] = std::move(job);
    check_next(window_id);
}

void StartupPrefetch::cancel(const std::string& window_id) { jobs_.erase(window_id); }

void StartupPrefetch::check_next(const std::string& window_id) {
    auto it = jobs_.find(window_id);
    if (it == jobs_.end()) return;
    Job& job = *it->second;
    // When no symbol is stale, the window's prefetch cache is left untouched.
    if (job.checked == job.symbols.size()) {
        // Step 3: nothing stale, nothing to do; else wait, then call for each stale symbol.
        if (job.stale.empty()) return finish(window_id);
        // The timer belongs to the job, which this object owns.
        job.wait = clock_.call_after(prefetch_first_wait, [this, window_id] { call_next(window_id); });
        return;
    }
    // Step 2: the stored row's age.
    const std::string symbol = job.symbols[job.checked];
    // Only one query is outstanding at a time. The next symbol is read from the completion, which
    // increments `checked` and calls back in here.
    backend_.from("stock_prices")
        .select("updated_at")
        .eq("symbol", symbol)
        .limit(1)
        .get([weak = weak_factory_.get_weak_ptr(), window_id, symbol](Result<QueryResult> r) {
            auto* self = weak.get();
            if (!self) return;
            auto it = self->jobs_.find(window_id);
            if (it == self->jobs_.end()) return;
            std::optional<std::string> updated_at;
            // A failed query, or one that returns no row, leaves `updated_at` empty, so the symbol
            // counts as stale.
            if (r && r->data.is_array() && !r->data.as_array().empty())
                updated_at = base::json_text(r->data.as_array().front(), "updated_at");
            if (prefetch_stale(updated_at, self->clock_.now_ms())) it->second->stale.push_back(symbol);
            ++it->second->checked;
            self->check_next(window_id);
        });
}

void StartupPrefetch::call_next(const std::string& window_id) {
    auto it = jobs_.find(window_id);
    if (it == jobs_.end()) return;
    Job& job = *it->second;
    // The cache lists every candidate, fresh ones included, each stamped with the time of this
    // write.
    if (job.called == job.stale.size()) {
        // Step 4: the window remembers what was warmed and when.
        json::array cache;
        for (const auto& s : job.symbols) cache.push_back(json::object{{"symbol", s}, {"timestamp", clock_.now_ms()}});
        windows_.get_or_create(window_id).set(prefetch_cache_key, json::serialize(cache));
        return finish(window_id);
    }
    // `called` advances before the request, so a missing answer cannot cause a resend of the same
    // symbol; the chain simply stops there.
    const std::string symbol = job.stale[job.called++];
    backend_.invoke("api-financial-data", json::object{{"symbol", symbol}, {"forceRefresh", false}},
                    [weak = weak_factory_.get_weak_ptr(), window_id](CallResult) {
                        auto* self = weak.get();
                        if (!self) return;
                        auto it = self->jobs_.find(window_id);
                        if (it == self->jobs_.end()) return;
                        // Failures are ignored; the next call follows after a short pause.
                        // The timer belongs to the job, which this object owns.
                        it->second->wait = self->clock_.call_after(prefetch_wait_between,
                                                                   [self, window_id] { self->call_next(window_id); });
                    });
}

// Removing the job also destroys its pending timer, and `running()` drops by one.
void StartupPrefetch::finish(const std::string& window_id) { jobs_.erase(window_id); }

}  // namespace zv::app
