/*
 * Routes a functions request to the handler registered under its name. It builds a FunctionCall
 * from the caller, method, query fields and body, and turns the handler's FunctionResponse, which
 * may arrive later through the reply callback, into the HTTP reply. An unknown or empty name, or
 * one containing a slash, answers 404; a handler that throws answers 500.
 */
#include "backend/functions_service.hpp"

#include "base/log.hpp"

#include <boost/json.hpp>

namespace zv::backend {

namespace {

class FunctionsService final : public Service {
public:
    explicit FunctionsService(BackendContext& ctx) : ctx_(ctx) {}

    void handle(const net::HttpRequest& r, std::string_view name, const Caller& caller, net::Exchange ex) override {
        // A client that encoded the query into the name ("fetch-btc-sentiment%3Fforce%3Dtrue")
        // still reaches the function, with that query added to the address's own.
        std::string_view named_query;
        // Example: a name of "fetch-btc-sentiment?force=true" becomes "fetch-btc-sentiment", and
        // force=true is appended after the fields of the request's own query.
        if (const auto q = name.find('?'); q != std::string_view::npos) {
            named_query = name.substr(q + 1);
            name = name.substr(0, q);
        }
        const auto* handler = ctx_.functions.find(name);
        if (!handler || name.empty() || name.find('/') != std::string_view::npos)
            return ex.respond(json_response(
                404, boost::json::object{{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}}));
        FunctionCall call{.name = std::string(name),
                          .caller = caller,
                          .method = r.method,
                          .raw_body = r.body,
                          .query = net::parse_form(r.query)};
        for (auto& field : net::parse_form(named_query)) call.query.push_back(std::move(field));
        // A body that is not JSON leaves call.body at its default; the handler still gets the
        // bytes in raw_body.
        if (auto body = parse_json_body(r.body)) call.body = std::move(*body);
        // The exchange answers once; a handler that replies twice only wastes the second.
        auto shared = std::make_shared<net::Exchange>(std::move(ex));
        // Shared ownership lets both start_events and the reply callback use the exchange after
        // handle returns, for a handler that answers later.
        call.start_events = [shared] { return shared->start_events(); };
        try {
            (*handler)(call, [shared](FunctionResponse res) {
                net::HttpResponse out{
                    .status = res.status, .content_type = res.content_type, .body = std::move(res.body)};
                shared->respond(std::move(out));
            });
        } catch (const std::exception& e) {
            // Only an exception thrown while the handler runs here is caught; one thrown later
            // from a deferred reply is outside this try.
            log::error("[Functions] {} failed: {}", name, e.what());
            shared->respond(json_response(500, boost::json::object{{"error", "Function failed"}}));
        }
    }

private:
    BackendContext& ctx_;
};

}  // namespace

std::unique_ptr<Service> make_functions_service(BackendContext& ctx) { return std::make_unique<FunctionsService>(ctx); }

}  // namespace zv::backend
