// The backend's AI functions, registered in one call: analyze-btc and analyze-stock
// (streamed chats), analyze-trades (coach, follow-up and checklist), analyze-macro,
// ai-decision-intelligence, analyze-fundamentals, compare-tickers and analyze-tickers.
// Each one checks the caller (signed-in users only), the per-user rate limit and the
// request's size, leaves images out, and asks the analyst service: the language model named
// in the settings, or the built-in analyst. Answers carry "source": "built-in" or "model".
//
//   backend::analyst::AiFunctions ai(backend, {.model = settings.ai_model, .world = &demo.world()});
//   auto started = backend.start();
//   ...
//   ai.stop();   // before the backend stops
#pragma once

#include "backend/analyst/analyst.hpp"
#include "backend/analyst/limits.hpp"
#include "market/world/world.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zv::backend {
class Backend;
}

namespace zv::backend::analyst {

namespace detail {
struct AiState;
}

struct AiOptions {
    ModelSettings model;  ///< no url: the built-in analyst answers
    RateLimit rate_limit;
    /// Request figures (JSON text, after images are left out) above this are refused with 413.
    std::size_t max_request_bytes = 256 * 1024;
    /// The demo market's world, for functions that need market readings; null: they answer
    /// from the request alone and say that readings are missing.
    const market::World* world = nullptr;
    /// The world's clock; empty: the system clock.
    std::function<market::TimeMs()> now;
};

class AiFunctions {
public:
    /// Registers every AI function on `backend`; call before backend.start().
    AiFunctions(Backend& backend, AiOptions options);
    /// Stops (see stop()); must run before the backend is destroyed.
    ~AiFunctions();
    AiFunctions(const AiFunctions&) = delete;
    AiFunctions& operator=(const AiFunctions&) = delete;

    /// Ends the model requests in flight; later calls are answered 503. Call before the
    /// backend stops.
    void stop();

    /// The names of the functions registered.
    [[nodiscard]] static const std::vector<std::string_view>& names();

private:
    Backend& backend_;
    std::shared_ptr<detail::AiState> state_;
};

}  // namespace zv::backend::analyst
