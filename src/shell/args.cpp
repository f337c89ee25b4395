#include "shell/args.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace args {
namespace {

using nlohmann::json;

std::string wrap(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string invalid_type(const json& value, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(describe_value(value)).append(", expected ").append(expected);
  return out;
}

// The value under `key`: null when the key is missing or the body is not an
// object; an error text for a byte body.
Decoded<const json*> lookup(std::string_view command, const Body& body, std::string_view key) {
  if (std::holds_alternative<std::vector<uint8_t>>(body)) {
    std::string reason = "command ";
    reason.append(command).append(" expected a value for key ").append(key).append(
        " but the IPC call used a bytes payload");
    return std::unexpected(wrap(command, key, reason));
  }
  const json* tree = std::get_if<json>(&body);
  if (!tree) {
    auto parsed = std::get<appshell::BulkArgs>(body).json();
    if (!parsed) return std::unexpected(wrap(command, key, parsed.error()));
    tree = *parsed;
  }
  const json& object = *tree;
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::string missing(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command).append(" missing required key ").append(key);
  return wrap(command, key, reason);
}

// Reads a present, non-null value as T, or gives the mismatch reason.
std::expected<std::string, std::string> as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<double, std::string> as_f64(const json& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return std::unexpected(invalid_type(v, "f64"));
}

std::expected<float, std::string> as_f32(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return narrow_to_f32(*as_f64(v));
}

std::expected<uint64_t, std::string> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return std::unexpected("invalid value: " + describe_value(v) + ", expected u64");
  }
  return std::unexpected(invalid_type(v, "u64"));
}

template <class F>
auto required(std::string_view command, const Body& body, std::string_view key, F read)
    -> Decoded<typename decltype(read(std::declval<const json&>()))::value_type> {
  auto found = lookup(command, body, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(command, key));
  auto value = read(**found);
  if (!value) return std::unexpected(wrap(command, key, value.error()));
  return std::move(*value);
}

template <class F>
auto optional(std::string_view command, const Body& body, std::string_view key, F read)
    -> Decoded<std::optional<typename decltype(read(std::declval<const json&>()))::value_type>> {
  auto found = lookup(command, body, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::nullopt;
  auto value = read(**found);
  if (!value) return std::unexpected(wrap(command, key, value.error()));
  return std::move(*value);
}

}  // namespace

std::string describe_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float: {
      std::string digits = value.dump();
      // A float always shows that it is one, e.g. 2.0 rather than 2.
      if (digits.find_first_of(".eEn") == std::string::npos) digits += ".0";
      return "floating point `" + digits + "`";
    }
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "value";
}

float narrow_to_f32(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) <= static_cast<double>(FLT_MAX)) return static_cast<float>(value);
  // Beyond FLT_MAX: values below the midpoint to the next power of two still
  // round down to FLT_MAX; the midpoint itself rounds to even, the infinity.
  const double midpoint = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const bool negative = std::signbit(value);
  if (std::fabs(value) < midpoint) return negative ? -FLT_MAX : FLT_MAX;
  const float inf = std::numeric_limits<float>::infinity();
  return negative ? -inf : inf;
}

Decoded<std::string> text(std::string_view command, const Body& body, std::string_view key) {
  return required(command, body, key, as_text);
}
Decoded<appshell::TextMember> text_member(std::string_view command, const Body& body, std::string_view key) {
  if (const auto* text = std::get_if<appshell::BulkArgs>(&body))
    if (auto member = text->string_member(key)) return std::move(*member);
  // A tree, or anything the fast reader leaves to it: its value and its errors.
  auto found = lookup(command, body, key);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::unexpected(missing(command, key));
  if (!(*found)->is_string()) return std::unexpected(wrap(command, key, as_text(**found).error()));
  appshell::TextMember member;
  member.borrowed = (*found)->get_ref<const std::string&>();
  return member;
}
Decoded<std::optional<std::string>> optional_text(std::string_view command, const Body& body, std::string_view key) {
  return optional(command, body, key, as_text);
}
Decoded<double> number(std::string_view command, const Body& body, std::string_view key) {
  return required(command, body, key, as_f64);
}
Decoded<std::optional<double>> optional_number(std::string_view command, const Body& body, std::string_view key) {
  return optional(command, body, key, as_f64);
}
Decoded<std::optional<float>> optional_f32(std::string_view command, const Body& body, std::string_view key) {
  return optional(command, body, key, as_f32);
}
Decoded<std::optional<uint64_t>> optional_u64(std::string_view command, const Body& body, std::string_view key) {
  return optional(command, body, key, as_u64);
}

}  // namespace args
