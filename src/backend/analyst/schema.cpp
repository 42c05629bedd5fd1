/*
 * Checks a JSON value against a schema written in a small subset of JSON Schema and reports the
 * first violation as readable text. schema_problem starts the recursive check with an empty path.
 * check tests the keywords in a fixed order: type, enum, minimum/maximum, then object members,
 * then array entries. It returns as soon as one test fails, so a value with several faults reports
 * only the earliest. Each nested call carries a dotted path, built by field_path or an [i] suffix,
 * that names the spot in the message; keywords it does not recognise, and schemas that are not
 * objects, impose nothing.
 */
#include "backend/analyst/schema.hpp"

#include "base/json_fields.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cmath>

namespace zv::backend::analyst {

namespace json = boost::json;

namespace {

// Joins a parent path and a member name with a dot. At the root the name stands alone, so nested
// members read as "breakAnalysis.scenario" rather than ".breakAnalysis.scenario".
std::string field_path(const std::string& at, std::string_view key) {
    return at.empty() ? std::string(key) : at + "." + std::string(key);
}

// The root has an empty path, so messages about the whole value say "the answer" instead of
// starting with a bare colon.
std::string where(const std::string& at) { return at.empty() ? "the answer" : at; }

bool has_type(std::string_view type, const json::value& v) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "boolean") return v.is_bool();
    // A double that is NaN or infinite does not count as a number.
    if (type == "number") return v.is_number() && std::isfinite(v.to_number<double>());
    if (type == "integer") {
        if (v.is_int64() || v.is_uint64()) return true;
        // Values stored as int64 or uint64 pass at once. A double passes only when it is finite
        // with no fractional part, so 3.0 counts as an integer and 3.5 does not.
        return v.is_double() && std::isfinite(v.as_double()) && std::floor(v.as_double()) == v.as_double();
    }
    if (type == "null") return v.is_null();
    return true;  // A type this checker does not know constrains nothing.
}

std::string article(std::string_view type) {
    // Chooses the article for the message: "object", "array" and "integer" start with a vowel,
    // giving "expected an array" but "expected a string".
    return (type == "object" || type == "array" || type == "integer") ? fmt::format("an {}", type)
                                                                      : fmt::format("a {}", type);
}

std::optional<std::string> check(const json::value& schema, const json::value& v, const std::string& at) {
    if (!schema.is_object()) return std::nullopt;
    const auto& s = schema.as_object();
    // When "type" is present and the value has the wrong kind, checking stops here with that
    // message, before enum, bounds or members are looked at.
    if (const auto type = base::json_text(schema, "type"); type && !has_type(*type, v))
        return fmt::format("{}: expected {}", where(at), article(*type));
    if (const auto* options = s.if_contains("enum"); options && options->is_array()) {
        bool found = false;
        // Entries are compared with JSON value equality, so the string "1" does not match the
        // number 1. The loop keeps scanning after a match, but found stays true.
        for (const auto& o : options->as_array()) found = found || o == v;
        if (!found)
            return fmt::format("{}: {} is not one of {}", where(at), json::serialize(v), json::serialize(*options));
    }
    // Both bounds are inclusive. With minimum 0 and maximum 100, both 0 and 100 pass, and 100.5
    // reports "100.5 is above 100".
    if (v.is_number()) {
        const double x = v.to_number<double>();
        if (const auto lo = base::json_number(schema, "minimum"); lo && x < *lo)
            return fmt::format("{}: {} is below {}", where(at), x, *lo);
        if (const auto hi = base::json_number(schema, "maximum"); hi && x > *hi)
            return fmt::format("{}: {} is above {}", where(at), x, *hi);
    }
    if (v.is_object()) {
        const auto& o = v.as_object();
        // Each string entry must name a member that exists, and non-string entries are ignored.
        // The first absent name is reported, e.g. "keyRisks[0]: trigger is missing".
        if (const auto* required = s.if_contains("required"); required && required->is_array())
            for (const auto& key : required->as_array())
                if (key.is_string() && !o.contains(key.as_string()))
                    return fmt::format("{}: {} is missing", where(at), std::string_view(key.as_string()));
        // Only members present in both the schema's properties and the value are checked here;
        // whether a member is absent is left to required.
        if (const auto* props = s.if_contains("properties"); props && props->is_object())
            for (const auto& [key, sub] : props->as_object())
                if (const auto* member = o.if_contains(key))
                    if (auto problem = check(sub, *member, field_path(at, key))) return problem;
        // "additionalProperties" as a schema: every member not named in "properties".
        if (const auto* extra = s.if_contains("additionalProperties"); extra && extra->is_object()) {
            // Members already covered by properties are skipped, so no member is checked against
            // two schemas. With no properties at all, every member falls to additionalProperties.
            const auto* props = s.if_contains("properties");
            for (const auto& [key, member] : o) {
                if (props && props->is_object() && props->as_object().contains(key)) continue;
                if (auto problem = check(*extra, member, field_path(at, key))) return problem;
            }
        }
    }
    if (v.is_array()) {
        const auto& a = v.as_array();
        // The size is cast to a signed 64-bit integer so it compares cleanly with the schema's
        // integer count.
        if (const auto lo = base::json_integer(schema, "minItems"); lo && static_cast<std::int64_t>(a.size()) < *lo)
            return fmt::format("{}: needs at least {} entries, has {}", where(at), *lo, a.size());
        if (const auto hi = base::json_integer(schema, "maxItems"); hi && static_cast<std::int64_t>(a.size()) > *hi)
            return fmt::format("{}: allows at most {} entries, has {}", where(at), *hi, a.size());
        // Every entry is checked against the one items schema, with its index appended to the
        // path, e.g. "coachingTips[3]"; at the root the path is just "[3]".
        if (const auto* items = s.if_contains("items"))
            for (std::size_t i = 0; i < a.size(); ++i)
                if (auto problem = check(*items, a[i], fmt::format("{}[{}]", at, i))) return problem;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> schema_problem(const json::value& schema, const json::value& value) {
    return check(schema, value, {});
}

}  // namespace zv::backend::analyst
