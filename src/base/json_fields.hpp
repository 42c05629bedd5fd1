// One reader for fields of JSON records that come from outside (the backend, vendors, the
// page): a missing field, a field of another type and a non-finite number all read as
// "absent", so callers choose their own fallback instead of each parser guessing its own.
//
//   double price = base::json_number(row, "price").value_or(0);
//   std::string name = base::json_text(row, "name").value_or("");
//   if (const auto* items = base::json_member(body, "items"); items && items->is_array()) ...
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::base {

/// How strictly a figure is read.
enum class NumberText {
    reject,  ///< only JSON numbers
    accept,  ///< JSON numbers, or text holding a whole number ("12.5", " 3e2 "); feeds send both
};

// Every reader takes the record as a JSON value (any kind: a value that is not an object has
// no fields) or, without a copy, as an object.

/// The field `key` of `v` when `v` is an object that has it; null otherwise.
[[nodiscard]] const boost::json::value* json_member(const boost::json::value& v, std::string_view key);
[[nodiscard]] const boost::json::value* json_member(const boost::json::object& o, std::string_view key);

/// The field as text when it is a JSON string.
[[nodiscard]] std::optional<std::string> json_text(const boost::json::value& v, std::string_view key);
[[nodiscard]] std::optional<std::string> json_text(const boost::json::object& o, std::string_view key);
/// The field as text when it is a string; numbers and booleans in their JSON spelling too.
[[nodiscard]] std::optional<std::string> json_text_loose(const boost::json::value& v, std::string_view key);

/// The field as a finite number.
[[nodiscard]] std::optional<double> json_number(const boost::json::value& v, std::string_view key,
                                                NumberText text = NumberText::reject);
[[nodiscard]] std::optional<double> json_number(const boost::json::object& o, std::string_view key,
                                                NumberText text = NumberText::reject);
/// A value (not a field) as a finite number.
[[nodiscard]] std::optional<double> json_as_number(const boost::json::value& v, NumberText text = NumberText::reject);

/// The field as a whole number: an integer, or a finite double with no fraction, within int64.
[[nodiscard]] std::optional<std::int64_t> json_integer(const boost::json::value& v, std::string_view key,
                                                       NumberText text = NumberText::reject);
[[nodiscard]] std::optional<std::int64_t> json_integer(const boost::json::object& o, std::string_view key,
                                                       NumberText text = NumberText::reject);

/// The field when it is a JSON boolean.
[[nodiscard]] std::optional<bool> json_bool(const boost::json::value& v, std::string_view key);
[[nodiscard]] std::optional<bool> json_bool(const boost::json::object& o, std::string_view key);

}  // namespace zv::base
