// The shape an AI answer must have, written as a small subset of JSON Schema: "type"
// (object, array, string, number, integer, boolean), "properties", "required", "items",
// "enum", "minItems", "maxItems", "minimum", "maximum". The same schema is shown to a
// language model with the request and checked against what comes back.
//
//   auto schema = boost::json::parse(R"({"type":"object","required":["verdict"],
//                                        "properties":{"verdict":{"type":"string"}}})");
//   if (auto problem = analyst::schema_problem(schema, answer)) log::warn("{}", *problem);
#pragma once

#include <boost/json/fwd.hpp>

#include <optional>
#include <string>

namespace zv::backend::analyst {

/// The first place where `value` breaks `schema` ("keyRisks[2].impact: expected a string"),
/// or nothing when it fits.
[[nodiscard]] std::optional<std::string> schema_problem(const boost::json::value& schema,
                                                        const boost::json::value& value);

}  // namespace zv::backend::analyst
