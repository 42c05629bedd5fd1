/*
 * Reads the macro risk score from the backend's "fetch-macro-risk-score" call and keeps data,
 * loading and error in state_, calling on_change_ after each change. start first shows a recent
 * remembered answer if one exists, then fetches and polls on the clock. Each fetch is numbered so
 * that only the latest answer is applied. stop abandons the request in flight and cancels the
 * poll.
 */
#include "pages/macro/macro_risk_score.hpp"

#include "app/data/data_services.hpp"
#include "app/data/invoke.hpp"
#include "app/ui/view.hpp"
#include "base/json_fields.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <exception>

namespace zv::pages::macro {

namespace json = boost::json;

namespace {
constexpr std::string_view failure_text = "Failed to fetch macro risk data";
// Where the last good answer is kept for the readers that start after it.
constexpr std::string_view recent_key = "macro:fetch-macro-risk-score";
}  // namespace

// Built only inside a shared_ptr, because fetch and start capture weak_from_this. If the object
// were not owned by a shared_ptr, those callbacks would never lock.
std::shared_ptr<MacroRiskScore> MacroRiskScore::create(app::DataServices& data, std::function<void()> on_change) {
    return std::shared_ptr<MacroRiskScore>(new MacroRiskScore(data, std::move(on_change)));
}

void MacroRiskScore::start() {
    // When a recent answer is shown, showing_recent_ stops the following fetch from switching
    // loading back on.
    if (const auto* recent = data_.dedup().peek(recent_key, app::macro_recent_answer_age); recent && recent->is_object()) {
        state_.data = *recent;
        state_.loading = false;
        showing_recent_ = true;
        if (on_change_) on_change_();
    }
    fetch();
    // The callback holds only a weak pointer, so polling does not keep the reader alive.
    poll_ = data_.clock().call_every(macro_risk_refresh_interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->fetch();
    });
}

void MacroRiskScore::stop() {
    ++latest_;  // whatever is on its way is no longer ours
    poll_.cancel();
}

void MacroRiskScore::refresh() { fetch(); }

void MacroRiskScore::fetch() {
    const std::uint64_t request = ++latest_;
    if (!showing_recent_) {
        state_.loading = true;
        if (on_change_) on_change_();
    }
    app::invoke_with_auth(data_.backend(), "fetch-macro-risk-score", {},
                          [weak = weak_from_this(), request](app::CallResult r) {
                              if (auto self = weak.lock()) self->take(request, std::move(r));
                          });
}

void MacroRiskScore::take(std::uint64_t request, app::CallResult r) {
    // An older request's answer never replaces a newer one's.
    if (request != latest_) return;
    // After the first applied answer, later fetches show loading again.
    showing_recent_ = false;
    try {
        if (r.error) {
            log::error("Error fetching macro risk score: {}", *r.error);
            state_.error = std::string(failure_text);
        } else if (const auto* error = base::json_member(r.data, "error"); error && !error->is_null()) {
            const std::string text = error->is_string() ? std::string(error->as_string()) : json::serialize(*error);
            log::error("API error: {}", text);
            state_.error = text;
        } else if (!r.data.is_object()) {
            throw std::runtime_error("the answer is not a record");
        } else {
            // On success the answer is stored and remembered under recent_key. On failure the
            // previous data stays in state_.
            state_.data = std::move(r.data);
            state_.error.reset();
            data_.dedup().remember(std::string(recent_key), state_.data);
        }
    } catch (const std::exception& e) {
        log::error("Error in useMacroRiskScore: {}", e.what());
        state_.error = std::string(failure_text);
    }
    state_.loading = false;
    if (on_change_) on_change_();
}

std::shared_ptr<MacroRiskScore> use_macro_risk_score(app::View& view, std::function<void()> on_change) {
    // on_change is wrapped by view.guard. The teardown stop is registered before start runs.
    auto reader = MacroRiskScore::create(view.app().data, view.guard([fn = std::move(on_change)] {
        if (fn) fn();
    }));
    view.on_teardown([reader] { reader->stop(); });
    reader->start();
    return reader;
}

}  // namespace zv::pages::macro
