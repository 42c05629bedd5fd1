/*
 * Routes the rest requests. Schema headers are checked first. Paths under rpc/ go to the procedure
 * registry, and other paths are looked up as tables. For a table, the object preference, query and
 * Prefer header are read into a TableRequest, which goes to the rest operation for the HTTP
 * method. Every failed check becomes an error answer through answer. Any exception escaping the
 * route is logged and answered with 500. The schema and procedure registry are built once at
 * construction and shared by every request.
 */
#include "backend/rest/rest.hpp"

#include "backend/postgrest/problem.hpp"
#include "backend/postgrest/request.hpp"
#include "backend/public_schema.hpp"
#include "backend/rest/detail/tables.hpp"
#include "backend/rest/rpc.hpp"
#include "backend/schema.hpp"
#include "base/log.hpp"

#include <boost/json.hpp>

#include <stdexcept>

namespace zv::backend {

namespace {

namespace json = boost::json;
using namespace postgrest;

class RestService final : public Service {
public:
    explicit RestService(BackendContext& ctx) : ctx_(ctx), schema_(public_schema()) {
        add_profile_procedures(procedures_);
    }

    // Catching here guarantees the exchange still gets a response when routing throws.
    void handle(const net::HttpRequest& r, std::string_view path, const Caller& caller, net::Exchange ex) override {
        try {
            ex.respond(route(r, path, caller));
        } catch (const std::exception& e) {
            log::error("[Rest] {} {} failed: {}", r.method, r.path, e.what());
            ex.respond(rest_error(500, "XX000", "The request could not be completed"));
        }
    }

private:
    net::HttpResponse route(const net::HttpRequest& r, std::string_view path, const Caller& caller) {
        if (auto p = check_schema_headers(r)) return answer(*p);
        // "rpc/add" calls the procedure "add".
        if (path.starts_with("rpc/")) return call_procedure(r, path.substr(4), caller);
        const Table* t = schema_.table(path);
        if (!t)
            return answer(Problem{.status = 404,
                                  .code = "42P01",
                                  .message = "relation \"public." + std::string(path) + "\" does not exist"});
        // Both the object preference and the query are read before the method is looked at. A bad
        // query on an unsupported method is therefore reported as a query error, not as 405.
        const auto object = wants_object(r);
        if (!object) return answer(object.error());
        auto query = read_query(*t, net::parse_form(r.query));
        if (!query) return answer(query.error());
        rest::TableRequest request{.ctx = ctx_,
                                   .http = r,
                                   .table = *t,
                                   .query = std::move(*query),
                                   .prefer = read_prefer(r),
                                   .object = *object,
                                   .caller = caller};
        // Stays 405 unless one of the four method branches below replaces it.
        Checked<net::HttpResponse> res =
            Problem{.status = 405, .code = "PGRST117", .message = "Unsupported HTTP method: " + r.method};
        if (r.method == "GET" || r.method == "HEAD")
            res = rest::select_rows(request);
        else if (r.method == "POST")
            res = rest::insert_rows(request);
        else if (r.method == "PATCH")
            res = rest::update_rows(request);
        else if (r.method == "DELETE")
            res = rest::delete_rows(request);
        return res ? std::move(*res) : answer(res.error());
    }

    // rpc/<name>: POST with named arguments in a JSON object, or GET with them in the query.
    net::HttpResponse call_procedure(const net::HttpRequest& r, std::string_view name, const Caller& caller) {
        const auto object = wants_object(r);
        if (!object) return answer(object.error());
        json::object given;
        if (r.method == "POST") {
            auto body = parse_json_body(r.body);
            // A null body counts as calling with no arguments; arrays and scalars are rejected.
            if (!body || !(body->is_null() || body->is_object())) return answer(invalid_json());
            if (body->is_object()) given = std::move(body->get_object());
        } else if (r.method == "GET" || r.method == "HEAD") {
            for (const auto& [k, v] : net::parse_form(r.query))
                if (!reserved_parameter(k)) given[k] = v;
        } else {
            return answer(
                Problem{.status = 405, .code = "PGRST101", .message = "Cannot use the " + r.method + " method on RPC"});
        }

        const Procedure* procedure = procedures_.find(name);
        // A name such as "a/b" is treated as not found. The message lists the argument names that
        // were given.
        if (!procedure || name.find('/') != std::string_view::npos) {
            std::vector<std::string> names;
            for (const auto& [k, v] : given) names.emplace_back(k);
            return answer(
                Problem{.status = 404, .code = "PGRST202", .message = procedure_not_found_message(name, names)});
        }
        auto args = bind_arguments(*procedure, given);
        if (!args) {
            Problem p = from_error(args.error());
            // For a not-found binding error, the hint shows the signature with the procedure's
            // declared parameter names.
            if (p.code == "PGRST202") {
                std::vector<std::string> declared;
                for (const auto& param : procedure->params) declared.emplace_back(param.name);
                p.hint = "Perhaps you meant to call the function " + procedure_signature(procedure->name, declared);
            }
            return answer(p);
        }
        auto result = procedure->run(ProcedureCall{.ctx = ctx_, .schema = schema_, .caller = caller, .args = *args});
        if (!result) {
            // Only failures with no status or a server status are logged; caller errors such as
            // 4xx are not.
            if (result.error().status == 0 || result.error().status >= 500)
                log::error("[Rest] Procedure {} failed: {}", name, result.error().message);
            return answer(from_error(result.error()));
        }
        switch (procedure->returns) {
            case Returns::nothing:
                return net::HttpResponse::empty(204);
            // Row results are expected to be a JSON array. An object request needs exactly one row
            // and returns that row alone.
            case Returns::rows: {
                const json::array& rows = result->as_array();
                if (*object && rows.size() != 1) return answer(not_single(rows.size()));
                return rest::json_answer(200, *object ? rows.at(0) : *result, *object);
            }
            case Returns::value:
                break;
        }
        // Plain values are never marked as a single object, whatever the request asked for.
        return rest::json_answer(200, *result, false);
    }

    BackendContext& ctx_;
    Schema schema_;
    ProcedureRegistry procedures_;
};

}  // namespace

std::unique_ptr<Service> make_rest_service(BackendContext& ctx) { return std::make_unique<RestService>(ctx); }

}  // namespace zv::backend
