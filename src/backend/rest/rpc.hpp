// Procedures served under rest/v1/rpc/<name>: each declares its named, typed parameters and
// what it returns; the registry checks a call's arguments against the declaration before the
// handler runs, so handlers read values that are already of the right type.
//
//   registry.add({.name = "has_role", .params = {{"_user_id", Type::uuid}, {"_role", Type::text}},
//                 .returns = Returns::value, .run = [](const ProcedureCall& call) -> Result<json::value> { ... }});
//   auto args = bind_arguments(*registry.find("has_role"), body);   // 404 PGRST202 / 400 22P02
#pragma once

#include "backend/schema.hpp"
#include "backend/service.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zv::backend {

enum class Required { yes, no };
enum class Shape { scalar, list };
/// What a procedure answers: one JSON value, a set of rows (a JSON array), or nothing (204).
enum class Returns { value, rows, nothing };

struct Param {
    std::string_view name;
    Type type = Type::text;
    Required required = Required::yes;
    Shape shape = Shape::scalar;
};

struct Procedure;

/// The arguments of one call, checked against the procedure's parameters.
class Args {
public:
    /// True when the call named the parameter (even with null).
    [[nodiscard]] bool given(std::string_view name) const;
    /// The value of a scalar parameter; null when absent.
    [[nodiscard]] Value scalar(std::string_view name) const;
    /// The items of a list parameter; empty when absent or null.
    [[nodiscard]] std::vector<Value> list(std::string_view name) const;

private:
    friend Result<Args> bind_arguments(const Procedure&, const boost::json::object&);
    std::map<std::string, Value, std::less<>> scalars_;
    std::map<std::string, std::vector<Value>, std::less<>> lists_;
};

struct ProcedureCall {
    BackendContext& ctx;
    const Schema& schema;
    const Caller& caller;
    const Args& args;
};

struct Procedure {
    std::string_view name;
    std::vector<Param> params;
    Returns returns = Returns::value;
    /// Errors carry the HTTP status and the platform's error code.
    std::function<Result<boost::json::value>(const ProcedureCall&)> run;
};

class ProcedureRegistry {
public:
    void add(Procedure procedure);
    [[nodiscard]] const Procedure* find(std::string_view name) const;

private:
    std::map<std::string, Procedure, std::less<>> procedures_;
};

/// Checks named arguments against the procedure: a call whose names do not fit its
/// parameters (unknown name, required one missing) is "not found" (404 PGRST202), as the
/// platform resolves procedures by name and argument names; a value of the wrong type is
/// 400 22P02.
[[nodiscard]] Result<Args> bind_arguments(const Procedure& procedure, const boost::json::object& given);

/// "public.name(a, b)" for these argument names (sorted); "public.name" without any.
[[nodiscard]] std::string procedure_signature(std::string_view name, std::vector<std::string> arg_names);
/// "Could not find the function public.name(a, b) in the schema cache" for these names.
[[nodiscard]] std::string procedure_not_found_message(std::string_view name, std::vector<std::string> arg_names);

/// The profile procedures: get_my_profile, has_role, update_last_login,
/// get_profiles_for_users, update_my_profile.
void add_profile_procedures(ProcedureRegistry& registry);

}  // namespace zv::backend
