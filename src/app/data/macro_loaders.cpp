/*
 * Implements the seven macro series loaders and the composite score built on them. A fixed table
 * indexed by MacroSeries gives each loader its backend function, optional request body type,
 * dormant awareness and error texts. start shows a recent answer held by the request deduplicator,
 * then fetches and polls on the clock; each fetch goes through the deduplicator and
 * invoke_with_auth, and its answer lands in take, which reshapes it per series, sets the state and
 * fires on_change. stop bumps a generation counter so answers already in flight are dropped.
 * MacroScore owns one loader per series, forwards their changes to its callback and listeners, and
 * scores only once none is loading.
 */
#include "app/data/macro_loaders.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <boost/json.hpp>

#include <cmath>
#include <exception>
#include <utility>

namespace zv::app {

namespace json = boost::json;

// One row of the fixed series table; its string_views point at literals in series_defs, so a row
// stays valid for the whole program.
struct MacroSeriesLoader::SeriesDef {
    MacroSeries series;
    std::string_view name;
    std::string_view function;
    std::string_view body_type;  ///< sent as {"type": ...} when not empty
    bool dormant_aware;
    std::string_view failure_text;  ///< the state's error after a failed call
    std::string_view console;       ///< log prefix of a failed call
    std::string_view api_console;   ///< log prefix of an answer that carries an error
};

namespace {

using SeriesDef = MacroSeriesLoader::SeriesDef;

// Rows must stay in MacroSeries order because def_of indexes this array by the enum's value. Only
// energy, credit and volatility are dormant-aware, and only liquidity sends a body type.
const SeriesDef series_defs[] = {
    {MacroSeries::liquidity, "useFredLiquidity", "get-macro-data", "liquidity", false, "Failed to fetch liquidity data",
     "Error fetching FRED liquidity data:", "FRED API error:"},
    {MacroSeries::rates, "useFredRates", "fetch-fred-rates", "", false, "Failed to fetch rates data",
     "Error fetching FRED rates data:", "Error fetching FRED rates data:"},
    {MacroSeries::dollar, "useFredDollar", "fetch-fred-dollar", "", false, "Failed to fetch dollar data",
     "Error fetching FRED dollar data:", "FRED API error:"},
    {MacroSeries::energy, "useFredEnergy", "fetch-fred-energy", "", true, "Failed to fetch energy data",
     "Error fetching FRED energy data:", "FRED API error:"},
    {MacroSeries::credit, "useFredCredit", "fetch-fred-credit", "", true, "Failed to fetch credit data",
     "Error fetching FRED credit data:", "FRED API error:"},
    {MacroSeries::breadth, "useFmpBreadth", "fetch-fmp-breadth", "", false, "Failed to fetch breadth data",
     "Error fetching FMP breadth data:", "FMP API error:"},
    {MacroSeries::volatility, "useFredVolatility", "fetch-fred-volatility", "", true, "Failed to fetch volatility data",
     "Error fetching FRED volatility data:", "FRED API error:"},
};

const SeriesDef& def_of(MacroSeries s) { return series_defs[static_cast<std::size_t>(s)]; }

using base::json_member;
using base::json_number;

// A string error is used as is; any other value becomes its JSON text, so {"code":5} is logged and
// shown as {"code":5}.
std::string text_of(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// Any key not listed here, including an empty one, gets the "Activity" icon.
std::string_view metric_icon(std::string_view key) {
    if (key == "fed" || key == "fed_balance_sheet" || key == "walcl") return "Landmark";
    if (key == "m2" || key == "m2_growth") return "Globe";
    if (key == "rrp") return "PiggyBank";
    if (key == "tga") return "Banknote";
    return "Activity";
}

std::string_view metric_impact(std::string_view key, double change, double percent_change) {
    // The one signed figure that decides, by key; every other key is neutral.
    double signal = 0;
    // Fed uses the absolute change, m2 the percent change, and rrp the negated change. For
    // example, an rrp change of -20 gives a signal of 20 and so "positive", while a fed change of
    // 0 is "neutral".
    if (key == "fed")
        signal = change;
    else if (key == "m2")
        signal = percent_change;
    else if (key == "rrp")
        signal = -change;  // money leaving the reverse repo adds liquidity
    if (signal > 0) return "positive";
    if (signal < 0) return "negative";
    return "neutral";
}

}  // namespace

// The panels read this shape rather than the raw answer, so every field they use is present even
// when the answer lacks it.
json::value normalize_liquidity(const json::value& answer, std::string_view now_iso) {
    const auto* score = json_member(answer, "liquidityScore");
    const auto* metrics = json_member(answer, "metrics");
    // Without both liquidityScore and metrics, the whole answer is replaced by a neutral default:
    // score 50, no metrics and the current time.
    if (!score || !metrics) {
        return json::object{{"liquidityScore", 50},
                            {"regime", "neutral"},
                            {"metrics", json::array{}},
                            {"lastUpdated", now_iso},
                            {"fromCache", false}};
    }
    // The answer's lastUpdated is used only when it is a string; otherwise now_iso is used. Every
    // metric then shares this one time.
    const auto* answer_updated = json_member(answer, "lastUpdated");
    const json::value last_updated =
        answer_updated && answer_updated->is_string() ? *answer_updated : json::value(now_iso);
    // Step 1: each metric gets its impact, icon, previous value and time.
    json::array out_metrics;
    // A metrics member that is not an array yields an empty list, and entries that are not objects
    // are skipped.
    if (metrics->is_array()) {
        for (const auto& m : metrics->as_array()) {
            if (!m.is_object()) continue;
            json::object metric = m.as_object();
            const std::string key = base::json_text(metric, "key").value_or("");
            const double change = json_number(metric, "change").value_or(0);
            const double percent_change = json_number(metric, "percentChange").value_or(0);
            const double value = json_number(metric, "value").value_or(0);
            metric["change"] = change;
            metric["percentChange"] = percent_change;
            // Missing numbers count as 0, so value 100 with change 5 gives previousValue 95, and a
            // metric with no change gets its own value.
            metric["previousValue"] = value - change;
            metric["impact"] = metric_impact(key, change, percent_change);
            metric["icon"] = metric_icon(key);
            metric["lastUpdated"] = last_updated;
            out_metrics.push_back(std::move(metric));
        }
    }
    // Step 2: the regime, from whatever wording the answer used.
    const std::string regime = base::lower_ascii(base::json_text(answer, "regime").value_or(""));
    std::string_view out_regime = "neutral";
    if (regime.find("expan") != std::string::npos)
        out_regime = "expansion";
    else if (regime.find("contract") != std::string::npos)
        out_regime = "contraction";
    // Step 3: score, cache mark and time; the answer's own mark of demo figures stays with them.
    json::object out{{"liquidityScore", *score},
                     {"regime", out_regime},
                     {"metrics", std::move(out_metrics)},
                     {"lastUpdated", last_updated},
                     {"fromCache", base::json_bool(answer, "fromCache").value_or(false)}};
    // These two members are copied only when present, whatever their type.
    for (std::string_view mark : {"source", "isDemo"})
        if (const auto* v = json_member(answer, mark)) out[mark] = *v;
    return out;
}

MacroInputs macro_inputs(const json::value& liquidity, const json::value& rates, const json::value& dollar,
                         const json::value& energy, const json::value& credit, const json::value& breadth,
                         const json::value& volatility) {
    // The stress level is the one input read from a nested object; a rates value without metrics
    // gives no stress level.
    const auto* rate_metrics = json_member(rates, "metrics");
    return {.liquidity_score = json_number(liquidity, "liquidityScore"),
            .stress_level = rate_metrics ? json_number(*rate_metrics, "stressLevel") : std::nullopt,
            .dollar_score = json_number(dollar, "dollarScore"),
            .inflation_impulse = json_number(energy, "inflationImpulse"),
            .financial_stress_index = json_number(credit, "financialStressIndex"),
            .breadth_score = json_number(breadth, "breadthScore"),
            .vix = json_number(volatility, "vix")};
}

// --- Loader ---

std::shared_ptr<MacroSeriesLoader> MacroSeriesLoader::create(DataServices& data, MacroSeries series,
                                                             LoaderHooks hooks) {
    // The constructor is private, so plain new is used. Shared ownership is required because every
    // callback reaches the loader through weak_from_this.
    return std::shared_ptr<MacroSeriesLoader>(new MacroSeriesLoader(data, series, std::move(hooks)));
}

MacroSeriesLoader::MacroSeriesLoader(DataServices& data, MacroSeries series, LoaderHooks hooks)
    : data_(data), series_(series), def_(def_of(series)), hooks_(std::move(hooks)) {}

MacroSeriesLoader::~MacroSeriesLoader() = default;

std::string_view MacroSeriesLoader::name() const { return def_.name; }

void MacroSeriesLoader::changed() {
    if (hooks_.on_change) hooks_.on_change();
}

// Gives, for example, "macro:get-macro-data:liquidity" or "macro:fetch-fred-rates". All copies of
// one series share the key, and that shared key is what joins their requests.
std::string MacroSeriesLoader::dedup_key() const {
    std::string key = "macro:" + std::string(def_.function);
    if (!def_.body_type.empty()) key += ":" + std::string(def_.body_type);
    return key;
}

// Peeks at an answer no older than macro_recent_answer_age without starting a request, and passes
// it through take with no after-callback.
void MacroSeriesLoader::show_recent() {
    const json::value* recent = data_.dedup().peek(dedup_key(), macro_recent_answer_age);
    if (!recent) return;
    take(*recent, {});
    // Set only when the recent answer parsed without error, so the first fetch then skips the
    // loading state; a recent error still shows as an error.
    showing_recent_ = !state_.error.has_value();
}

void MacroSeriesLoader::start() {
    // A second start is ignored; after stop, started_ is false again, so the loader can be
    // restarted.
    if (started_) return;
    started_ = true;
    // What another copy of this loader fetched a moment ago shows at once (the page's first
    // render then has it); this copy's own fetch follows as always, dormant mode permitting.
    show_recent();
    if (def_.dormant_aware) {
        // The listener holds only a weak pointer, and its subscription lives in dormant_, which
        // stop resets. Entering dormancy cancels the timer; leaving it fetches at once and
        // restarts polling.
        dormant_ = data_.activity().on_dormant_change([weak = weak_from_this()](bool dormant) {
            auto self = weak.lock();
            // Ignores dormant events that arrive after stop.
            if (!self || !self->started_) return;
            if (dormant) {
                self->poll_.cancel();
                log::info("[{}] Dormant mode - polling FROZEN", self->def_.name);
                return;
            }
            self->fetch(false);
            self->start_polling();
        });
        // Starting while dormant registers the listener but neither fetches nor polls. State stays
        // loading (unless a recent answer was shown) until the wake event, and MacroScore::reading
        // stays loading with it.
        if (data_.activity().is_dormant()) {
            log::info("[{}] Dormant mode - skipping initial fetch", def_.name);
            log::info("[{}] Dormant mode - polling FROZEN", def_.name);
            return;
        }
    }
    fetch(false);
    start_polling();
}

// Clearing fetching_ makes awaiting_answer false at once, and the bumped generation makes fetch's
// completion discard any answer still on its way.
void MacroSeriesLoader::stop() {
    started_ = false;
    fetching_ = false;
    ++generation_;
    poll_.cancel();
    dormant_.reset();
}

void MacroSeriesLoader::start_polling() {
    // The periodic callback holds a weak pointer, so the timer neither keeps the loader alive nor
    // calls into a destroyed one.
    poll_ = data_.clock().call_every(macro_refresh_interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->fetch(false);
    });
}

void MacroSeriesLoader::refresh() {
    // Only liquidity and rates show toasts: an info toast now, then success or the failure text
    // once the answer is taken. The other series simply force a fetch.
    if (series_ != MacroSeries::liquidity && series_ != MacroSeries::rates) return fetch(true);
    const bool liquidity = series_ == MacroSeries::liquidity;
    if (hooks_.toast)
        hooks_.toast({.kind = ShortToast::Kind::info,
                      .message = liquidity ? "Refreshing liquidity data..." : "Refreshing rates data..."});
    fetch(true, [weak = weak_from_this(), liquidity](bool ok) {
        auto self = weak.lock();
        if (!self || !self->hooks_.toast) return;
        // Only a refresh that worked says so; a failed one says why.
        if (ok)
            self->hooks_.toast({.kind = ShortToast::Kind::success,
                                .message = liquidity ? "Liquidity data updated" : "Rates data updated"});
        else
            self->hooks_.toast({.kind = ShortToast::Kind::error,
                                .message = self->state_.error.value_or(std::string(self->def_.failure_text))});
    });
}

void MacroSeriesLoader::fetch(bool force, std::function<void(bool)> after) {
    fetching_ = true;
    // While a recent answer is on screen, no loading state is shown, so the panel does not flicker
    // between that answer and the fresh one.
    if (!showing_recent_) {
        state_.loading = true;
        changed();
    }
    std::string key = dedup_key();
    json::value body = nullptr;
    // Only liquidity sends {"type":"liquidity"}; the others send null, which the call turns into
    // an empty object.
    if (!def_.body_type.empty()) body = json::object{{"type", def_.body_type}};
    BackendClient& backend = data_.backend();
    const std::string function(def_.function);
    // Copies held by other panels join this request while it runs; nothing is cached past it.
    data_.dedup().fetch(
        std::move(key),
        [&backend, function, body](JsonReply reply) {
            // A call error becomes a failed deduplicator reply carrying the call's status;
            // otherwise the data is passed on unchanged.
            invoke_with_auth(backend, function, {.body = body}, [reply](CallResult r) {
                if (r.error) return reply(fail(*r.error, r.status));
                reply(std::move(r.data));
            });
        },
        {.cache_ttl = base::Millis(0), .force_refresh = force},
        [weak = weak_from_this(), generation = generation_, after = std::move(after)](JsonResult r) {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;  // stopped: the answer is not ours any more
            self->fetching_ = false;
            self->take(std::move(r), after);
        });
}

// On any error, state_.data is left as it was, so earlier figures stay on screen next to the error
// text.
void MacroSeriesLoader::take(Result<json::value> answer, std::function<void(bool)> after) {
    showing_recent_ = false;
    const bool rates = series_ == MacroSeries::rates;
    bool ok = false;
    try {
        if (!answer) {
            // The call reported an error.
            const auto& message = answer.error().message;
            log::error("{} {}", def_.console, message);
            // Only the rates loader shows the call's own message. For example, a rates error
            // "timeout" shows "timeout", while a dollar error always shows "Failed to fetch dollar
            // data".
            state_.error = rates && !message.empty() ? message : std::string(def_.failure_text);
        } else if (const auto* error = json_member(*answer, "error"); error && !error->is_null()) {
            // The function answered with an error of its own.
            const std::string text = text_of(*error);
            log::error("{} {}", def_.api_console, text);
            state_.error = text;
        } else {
            if (series_ == MacroSeries::liquidity) {
                if (base::json_bool(*answer, "fromCache").value_or(false)) log::info("Using cached FRED data");
                state_.data = normalize_liquidity(*answer, base::to_iso8601(data_.clock().now()));
            } else if (rates) {
                // Rates figures sit under the answer's data member; without it, the data becomes
                // null.
                const auto* inner = json_member(*answer, "data");
                state_.data = inner ? *inner : json::value(nullptr);
                // The answer's mark of demo figures stays with the figures it marks.
                if (auto* o = state_.data.if_object())
                    for (std::string_view mark : {"source", "isDemo"})
                        if (const auto* v = json_member(*answer, mark); v && !o->contains(mark)) (*o)[mark] = *v;
            } else {
                state_.data = std::move(*answer);
            }
            state_.error.reset();
            ok = true;
        }
    } catch (const std::exception& e) {
        if (rates)
            log::error("{} {}", def_.console, e.what());
        else
            log::error("Error in {}: {}", def_.name, e.what());
        state_.error = std::string(def_.failure_text);
        ok = false;
    }
    // The state is final before changed() and after run, so the refresh toast reads the same error
    // the panels show.
    state_.loading = false;
    changed();
    if (after) after(ok);
}

// --- Composite score ---

MacroBadge macro_badge(const MacroScoreReading& reading) {
    // Shows "--" until there is a score; otherwise the decimal score, for example "63", with its
    // band.
    if (reading.loading || !reading.score) return {.text = "--", .band = std::nullopt};
    return {.text = std::to_string(reading.score->score), .band = macro_badge_band(reading.score->score)};
}

std::shared_ptr<MacroScore> MacroScore::create(DataServices& data, std::function<void()> on_change) {
    // The score is owned by a shared_ptr before its loaders are made, so weak_from_this is valid
    // for their on_change hooks. Loader i gets series i, which keeps loaders_ indexed the way
    // loader() reads it.
    std::shared_ptr<MacroScore> score(new MacroScore(std::move(on_change)));
    for (std::size_t i = 0; i < score->loaders_.size(); ++i) {
        score->loaders_[i] = MacroSeriesLoader::create(data, static_cast<MacroSeries>(i),
                                                       {.on_change = [weak = score->weak_from_this()] {
                                                           if (auto s = weak.lock()) s->changed();
                                                       }});
    }
    return score;
}

// Stopping on destruction ends the loaders' timers and dormant subscriptions and drops their
// answers still in flight.
MacroScore::~MacroScore() { stop(); }

void MacroScore::start() {
    for (auto& l : loaders_) l->start();
}

void MacroScore::stop() {
    for (auto& l : loaders_)
        if (l) l->stop();
}

const MacroSeriesLoader& MacroScore::loader(MacroSeries series) const {
    return *loaders_[static_cast<std::size_t>(series)];
}

// While any loader is loading, the default reading is returned: loading with no score.
MacroScoreReading MacroScore::reading() const {
    MacroScoreReading r;
    for (const auto& l : loaders_)
        if (l->state().loading) return r;
    auto data = [&](MacroSeries s) -> const json::value& { return loader(s).state().data; };
    r.loading = false;
    r.score = composite_macro_score(macro_inputs(
        data(MacroSeries::liquidity), data(MacroSeries::rates), data(MacroSeries::dollar), data(MacroSeries::energy),
        data(MacroSeries::credit), data(MacroSeries::breadth), data(MacroSeries::volatility)));
    return r;
}

base::Subscription MacroScore::on_change(std::function<void()> fn) { return listeners_.add(std::move(fn)); }

// The constructor's callback runs first, then every registered listener.
void MacroScore::changed() {
    if (on_change_) on_change_();
    listeners_.notify();
}

// --- View-owned loaders ---

namespace {

// Both hooks are wrapped in view.guard, so nothing reaches a view that has gone. The teardown
// handler holds the loader, keeping it alive until the view stops it, and the first fetch starts
// before the loader is returned.
std::shared_ptr<MacroSeriesLoader> view_loader(View& view, MacroSeries series, std::function<void()> on_change) {
    auto loader = MacroSeriesLoader::create(
        view.app().data, series,
        {.on_change = view.guard([fn = std::move(on_change)] {
             if (fn) fn();
         }),
         // The guard drops the toast once the view is gone, so the raw pointer is never stale.
         .toast = view.guard([v = &view](const ShortToast& t) { v->toast(t); })});
    view.on_teardown([loader] { loader->stop(); });
    loader->start();
    return loader;
}

}  // namespace

std::shared_ptr<MacroSeriesLoader> use_fred_liquidity(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::liquidity, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fred_rates(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::rates, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fred_dollar(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::dollar, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fred_energy(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::energy, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fred_credit(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::credit, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fmp_breadth(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::breadth, std::move(f));
}
std::shared_ptr<MacroSeriesLoader> use_fred_volatility(View& v, std::function<void()> f) {
    return view_loader(v, MacroSeries::volatility, std::move(f));
}

// Same lifetime as view_loader: the view's teardown keeps the score alive and stops it, which in
// turn stops all seven of its loaders.
std::shared_ptr<MacroScore> use_composite_macro_score(View& view, std::function<void()> on_change) {
    auto score = MacroScore::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([score] { score->stop(); });
    score->start();
    return score;
}

}  // namespace zv::app
