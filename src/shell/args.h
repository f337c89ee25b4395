// Decoding the JSON arguments of a command call, with the error texts the
// page sees when an argument is missing or of the wrong type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "appshell/bulk_args.h"

namespace args {

// A call's arguments: a JSON value (normally an object), a raw byte body, or
// the JSON text of a large call.
using Body = appshell::CallBody;

template <class T>
using Decoded = std::expected<T, std::string>;

// Each gives the value under `key`, or the whole error text
// "invalid args `KEY` for command `NAME`: REASON".
Decoded<std::string> text(std::string_view command, const Body& body, std::string_view key);
// The same text without a copy where the call's text holds it as it is (a
// file chunk's base64): valid while `body` lives.
Decoded<appshell::TextMember> text_member(std::string_view command, const Body& body, std::string_view key);
Decoded<std::optional<std::string>> optional_text(std::string_view command, const Body& body, std::string_view key);
Decoded<double> number(std::string_view command, const Body& body, std::string_view key);
Decoded<std::optional<double>> optional_number(std::string_view command, const Body& body, std::string_view key);
// Any JSON number, narrowed to a 32-bit float (out of range: an infinity).
Decoded<std::optional<float>> optional_f32(std::string_view command, const Body& body, std::string_view key);
// Only a non-negative whole number that fits in 64 bits.
Decoded<std::optional<uint64_t>> optional_u64(std::string_view command, const Body& body, std::string_view key);

// How a value is named in a type mismatch: `string "x"`, `integer `5``, `null`...
std::string describe_value(const nlohmann::json& value);
// Round-to-nearest narrowing, overflowing to an infinity of the same sign.
float narrow_to_f32(double value);

}  // namespace args
