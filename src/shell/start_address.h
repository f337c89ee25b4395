// The rule by which the first command-line argument may replace the built-in
// panel address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The first argument when it is https on the panel host, else the built-in
// panel address.
std::string choose_start_address(std::optional<std::string_view> first_argument);
