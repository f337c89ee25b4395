// Unicode text helpers over UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The White_Space property of Unicode.
bool is_white_space(char32_t c);
bool valid_utf8(std::string_view s);
// Removes White_Space characters from both ends (input: valid UTF-8).
std::string_view trim(std::string_view s);
// True when nothing is left after trim().
bool is_blank(std::string_view s);
// The full Unicode lower-case mapping (input: valid UTF-8).
std::string to_lower(std::string_view s);
// Only A-Z lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view s);
// The first `n` Unicode scalar values of `s` (all of it when shorter).
std::string_view first_chars(std::string_view s, size_t n);
// Invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace text
