// Calling the backend's server-side functions as the signed-in user. invoke_with_auth calls a
// function by name with the user's token (falling back to the public key when no session
// can be had) and always answers with a call result, never a throw. FunctionCaller calls a
// function by address for pages that need the raw answer (text streams, GET with query).
//
//   invoke_with_auth(backend, "fetch-fred-rates", {}, guard([this](CallResult r) { ... }));
//   fetch_session(backend, [](const Session* s) { if (s) use(s->access_token); });
//   caller.call({.name_and_query = "ai-chat", .body = msg}, [](Result<FunctionAnswer> a) { ... });
#pragma once

#include "app/backend_client.hpp"
#include "base/result.hpp"
#include "base/weak_ptr.hpp"
#include "net/http.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zv::net {
class EventLoop;
class HttpClient;
}  // namespace zv::net

namespace zv::app {

/// What invoke_with_auth sends besides the function's name.
struct InvokeOptions {
    boost::json::value body = nullptr;  ///< null sends an empty object
    net::Fields headers;                ///< extra headers; the client sets apikey and Authorization
};

/// Calls function `name` with the user's access token. Without a session it tries one
/// refresh; when that gives none it warns and calls with the public key only. The answer is
/// `data` or `error` (with the call's message); `done` is called exactly once, on the loop.
/// The client must outlive the call (it lives as long as the program).
void invoke_with_auth(BackendClient& client, std::string_view name, InvokeOptions options,
                      std::function<void(CallResult)> done);

/// The current session, or when there is none the result of one refresh attempt (possibly
/// none). `done` receives null without a session.
void fetch_session(BackendClient& client, std::function<void(const Session*)> done);

/// A function called by its address, with the raw answer.
struct FunctionRequest {
    std::string name_and_query;         ///< "ai-chat" or "options-flow?symbol=SPY"
    std::string method = "POST";        ///< POST sends `body` as JSON; GET sends none
    boost::json::value body = nullptr;  ///< null sends an empty object
    bool send_apikey = true;
    std::string not_authenticated_message = "Not authenticated";
    std::string failure_message = "Request failed";  ///< when a failed answer is not JSON with an `error`
};

struct FunctionAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
    /// The body as JSON, or null when it is not JSON.
    [[nodiscard]] boost::json::value json() const;
};

/// Calls functions by address with the signed-in user's token. Answers of a non-success
/// status become errors whose text is the answer's `error` field when the answer is JSON,
/// else the request's failure message. Callbacks never run after the caller is destroyed.
class FunctionCaller {
public:
    FunctionCaller(net::EventLoop& loop, BackendClient& client);
    ~FunctionCaller();
    FunctionCaller(const FunctionCaller&) = delete;
    FunctionCaller& operator=(const FunctionCaller&) = delete;

    void call(FunctionRequest request, std::function<void(Result<FunctionAnswer>)> done);

private:
    net::EventLoop& loop_;
    BackendClient& client_;
    std::unique_ptr<net::HttpClient> http_;
    base::WeakPtrFactory<FunctionCaller> weak_factory_{this};
};

namespace detail {
/// Runs `work` for the call named `name`; an exception thrown by it is logged as
/// "[invokeWithAuth] Error invoking <name>:" and becomes the error answer (its message, or
/// "Unknown error" for a thrown value that is not an exception). `done` is then called
/// once, even when `work` had already answered before it threw.
void guard_invocation(std::string_view name, const std::function<void(std::function<void(CallResult)>)>& work,
                      std::function<void(CallResult)> done);
}  // namespace detail

}  // namespace zv::app
