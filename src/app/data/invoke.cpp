#include "app/data/invoke.hpp"

#include "base/log.hpp"
#include "net/event_loop.hpp"
#include "net/http_client.hpp"

#include <boost/json.hpp>

#include <exception>
#include <utility>

namespace zv::app {

namespace json = boost::json;

namespace detail {

void guard_invocation(std::string_view name, const std::function<void(std::function<void(CallResult)>)>& work,
                      std::function<void(CallResult)> done) {
    // The answer goes out once: a step that answered and then threw does not answer twice.
    auto pending = std::make_shared<std::function<void(CallResult)>>(std::move(done));
    auto answer = [pending](CallResult r) {
        if (!*pending) return;
        auto fn = std::exchange(*pending, nullptr);
        fn(std::move(r));
    };
    auto failed = [&](std::string message, std::string_view shown) {
        log::error("[invokeWithAuth] Error invoking {}: {}", name, shown);
        CallResult r;
        r.error = std::move(message);
        try {
            answer(std::move(r));
        } catch (...) {
            // The caller's own handler threw while taking the error; nothing is left to tell.
            log::error("[invokeWithAuth] Error invoking {}: the caller's handler failed", name);
        }
    };
    try {
        work(answer);
    } catch (const std::exception& e) {
        failed(e.what(), e.what());
    } catch (...) {
        failed("Unknown error", "a value that is not an error");
    }
}

}  // namespace detail

namespace {

// Steps 2 and 3: the call with whatever identity the client holds now; an error answer
// carries no data.
void call_function(BackendClient& client, const std::string& name, const InvokeOptions& options,
                   const std::function<void(CallResult)>& answer) {
    client.invoke(name, options.body, options.headers, [name, answer](CallResult r) {
        detail::guard_invocation(
            name,
            [&](const std::function<void(CallResult)>& reply) {
                if (r.error) r.data = nullptr;
                reply(std::move(r));
            },
            answer);
    });
}

}  // namespace

void invoke_with_auth(BackendClient& client, std::string_view name_view, InvokeOptions options,
                      std::function<void(CallResult)> done) {
    std::string name(name_view);
    detail::guard_invocation(
        name,
        [&](const std::function<void(CallResult)>& answer) {
            // Step 2: a session is there; the client sends its access token.
            if (client.session()) return call_function(client, name, options, answer);
            // Step 1: no session: one refresh, else the public key only. The client lives as long
            // as the program, so the completion may hold it by reference.
            client.refresh_session([&client, name, options, answer](Result<Session> refreshed) {
                detail::guard_invocation(
                    name,
                    [&](const std::function<void(CallResult)>& reply) {
                        if (!refreshed || !client.session())
                            log::warn("[invokeWithAuth] No valid session for {}", name);
                        call_function(client, name, options, reply);
                    },
                    answer);
            });
        },
        std::move(done));
}

void fetch_session(BackendClient& client, std::function<void(const Session*)> done) {
    if (client.session()) return done(&*client.session());
    // The client outlives every call made through it (it lives as long as the program).
    client.refresh_session(
        [&client, done = std::move(done)](Result<Session>) { done(client.session() ? &*client.session() : nullptr); });
}

json::value FunctionAnswer::json() const {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    return ec ? json::value(nullptr) : v;
}

FunctionCaller::FunctionCaller(net::EventLoop& loop, BackendClient& client)
    : loop_(loop), client_(client), http_(std::make_unique<net::HttpClient>(loop)) {}

FunctionCaller::~FunctionCaller() = default;

void FunctionCaller::call(FunctionRequest request, std::function<void(Result<FunctionAnswer>)> done) {
    const auto& session = client_.session();
    if (!session) {
        return loop_.post(
            [weak = weak_factory_.get_weak_ptr(), done = std::move(done), message = request.not_authenticated_message] {
                if (weak) done(fail(message, 401));
            });
    }
    const auto& config = client_.config();
    net::HttpClientRequest req{.method = request.method,
                               .url = config.base_url + "/functions/v1/" + request.name_and_query};
    req.headers.emplace_back("Authorization", "Bearer " + session->access_token);
    req.headers.emplace_back("Content-Type", "application/json");
    if (request.send_apikey) req.headers.emplace_back("apikey", config.anon_key);
    if (request.method != "GET")
        req.body = json::serialize(request.body.is_null() ? json::value(json::object{}) : request.body);
    // The HTTP client is ours and drops its callbacks when destroyed with us.
    http_->request(std::move(req), [done = std::move(done),
                                    failure = std::move(request.failure_message)](Result<net::HttpClientResponse> r) {
        if (!r) return done(r.error());
        FunctionAnswer answer{
            .status = r->status, .content_type = std::string(r->header("content-type")), .body = std::move(r->body)};
        if (answer.status >= 200 && answer.status < 300) return done(std::move(answer));
        const auto v = answer.json();
        const auto* error = v.is_object() ? v.as_object().if_contains("error") : nullptr;
        if (error && error->is_string()) return done(fail(std::string(error->as_string()), answer.status));
        done(fail(failure, answer.status));
    });
}

}  // namespace zv::app
