// One streamed AI chat request: POSTs the conversation to a backend function with the
// user's token and reads the text event stream as it arrives, handing each new piece of the
// answer to the caller. Ends with one outcome: completed, or the failure the page shows
// (no session, session expired, rate limit, other). Destroying it ends the request.
//
//   StreamedChat chat(loop, backend);
//   chat.start({.function = "analyze-btc", .body = {{"messages", msgs}, {"symbol", "BTC"}}},
//              {.on_delta = [](std::string_view text, bool built_in) { ... },
//               .on_end = [](ChatOutcome outcome) { ... }});
#pragma once

#include "base/clock.hpp"
#include "base/weak_ptr.hpp"
#include "net/http_client.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zv::net {
class EventLoop;
}

namespace zv::app {
class BackendClient;
}

namespace zv::app::ai {

class ChatStreamReader;

enum class ChatOutcome {
    completed,        ///< the answer arrived ("[DONE]" or the end of a successful stream)
    no_session,       ///< nobody is signed in: nothing was sent
    session_expired,  ///< the backend answered 401
    rate_limited,     ///< the backend answered 429
    failed,           ///< any other status, no body, or a network failure
};

struct ChatRequest {
    std::string function;     ///< "analyze-btc", "analyze-stock"
    boost::json::value body;  ///< {"messages": [...], "symbol": "BTC"}
    /// Waiting for the answer to start, and between its pieces.
    base::Millis timeout{90'000};
};

struct ChatCallbacks {
    /// A new piece of the answer; `built_in` when the backend's built-in analyst wrote it.
    std::function<void(std::string_view text, bool built_in)> on_delta;
    /// Once, at the end.
    std::function<void(ChatOutcome)> on_end;
};

class StreamedChat {
public:
    /// The client must outlive this (it lives as long as the program).
    StreamedChat(net::EventLoop& loop, BackendClient& backend);
    ~StreamedChat();
    StreamedChat(const StreamedChat&) = delete;
    StreamedChat& operator=(const StreamedChat&) = delete;

    /// Starts a request; one at a time (a running one is cancelled first).
    void start(ChatRequest request, ChatCallbacks callbacks);
    /// Ends the running request without calling back.
    void cancel();
    [[nodiscard]] bool running() const { return running_; }

private:
    void send(const std::string& function, const boost::json::value& body, base::Millis timeout);
    void finish(ChatOutcome outcome);

    BackendClient& backend_;
    std::unique_ptr<net::HttpClient> http_;
    std::unique_ptr<ChatStreamReader> reader_;
    ChatCallbacks callbacks_;
    std::optional<net::HttpCallId> call_;
    bool running_ = false;
    bool any_text_ = false;
    base::WeakPtrFactory<StreamedChat> weak_factory_{this};
};

}  // namespace zv::app::ai
