/*
 * Reads typed fields from Boost.JSON records. Each public reader looks the key up through
 * json_member, which yields null for a non-object or a missing key, then hands that pointer to a
 * private reader that returns nothing for null or for the wrong JSON kind. Every figure goes
 * through json_as_number. integer_of takes int64 and uint64 values directly and uses that double
 * path only for other kinds.
 */
#include "base/json_fields.hpp"

#include "base/text.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace zv::base {

namespace json = boost::json;

namespace {

// A leading '+' is dropped because from_chars rejects it. The text must then be consumed entirely
// and give a finite value, so "12abc", "inf" and "nan" all give nothing.
std::optional<double> number_from_text(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::nullopt;
    if (s.front() == '+') s.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// The readers of a field, given the field (or null when the record has none).

std::optional<std::string> text_of(const json::value* f) {
    if (!f || !f->is_string()) return std::nullopt;
    return std::string(f->as_string());
}

// Integer kinds return without passing through double, so large ids keep every digit. A uint64
// above the int64 maximum gives nothing.
std::optional<std::int64_t> integer_of(const json::value* f, NumberText text) {
    if (!f) return std::nullopt;
    if (f->is_int64()) return f->as_int64();
    if (f->is_uint64()) {
        if (f->as_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(f->as_uint64());
    }
    const auto d = json_as_number(*f, text);
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    // For example, 3.0 gives 3, 3.5 fails the trunc check, and 1e19 is at or past 2^63 so gives
    // nothing. -2^63 itself passes, because only values below -limit fail.
    if (!d || std::trunc(*d) != *d || *d >= limit || *d < -limit) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

std::optional<bool> bool_of(const json::value* f) {
    if (!f || !f->is_bool()) return std::nullopt;
    return f->as_bool();
}

}  // namespace

const json::value* json_member(const json::value& v, std::string_view key) {
    return v.is_object() ? v.as_object().if_contains(key) : nullptr;
}
const json::value* json_member(const json::object& o, std::string_view key) { return o.if_contains(key); }

std::optional<std::string> json_text(const json::value& v, std::string_view key) {
    return text_of(json_member(v, key));
}
std::optional<std::string> json_text(const json::object& o, std::string_view key) {
    return text_of(json_member(o, key));
}

// Finite doubles print through fmt's shortest form, and integers and booleans are serialized, so
// 42 reads "42" and true reads "true". Null, objects, arrays and non-finite doubles give nothing.
std::optional<std::string> json_text_loose(const json::value& v, std::string_view key) {
    const auto* f = json_member(v, key);
    if (!f || f->is_null() || f->is_object() || f->is_array()) return std::nullopt;
    if (f->is_string()) return std::string(f->as_string());
    if (f->is_double())
        return std::isfinite(f->as_double()) ? std::optional(fmt::format("{}", f->as_double())) : std::nullopt;
    return json::serialize(*f);
}

std::optional<double> json_as_number(const json::value& v, NumberText text) {
    if (v.is_double()) {
        const double d = v.as_double();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.is_int64()) return static_cast<double>(v.as_int64());
    // Values above 2^53 round to the nearest double.
    if (v.is_uint64()) return static_cast<double>(v.as_uint64());
    // A quoted figure like "12.5" reads as absent unless the caller passes NumberText::accept.
    if (v.is_string() && text == NumberText::accept) return number_from_text(v.as_string());
    return std::nullopt;
}

std::optional<double> json_number(const json::value& v, std::string_view key, NumberText text) {
    const auto* f = json_member(v, key);
    return f ? json_as_number(*f, text) : std::nullopt;
}
std::optional<double> json_number(const json::object& o, std::string_view key, NumberText text) {
    const auto* f = json_member(o, key);
    return f ? json_as_number(*f, text) : std::nullopt;
}

std::optional<std::int64_t> json_integer(const json::value& v, std::string_view key, NumberText text) {
    return integer_of(json_member(v, key), text);
}
std::optional<std::int64_t> json_integer(const json::object& o, std::string_view key, NumberText text) {
    return integer_of(json_member(o, key), text);
}

std::optional<bool> json_bool(const json::value& v, std::string_view key) { return bool_of(json_member(v, key)); }
std::optional<bool> json_bool(const json::object& o, std::string_view key) { return bool_of(json_member(o, key)); }

}  // namespace zv::base
