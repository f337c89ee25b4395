// Small UTF-8 helpers for the library's own parsing rules.
#pragma once

#include <string_view>

namespace signin::text {

bool valid_utf8(std::string_view s);
// Removes Unicode White_Space characters from both ends. Bytes that do not
// form a white-space character stop the trimming.
std::string_view trim(std::string_view s);

}  // namespace signin::text
