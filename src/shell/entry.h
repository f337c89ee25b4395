// The program's entry and the rules it applies before the shell starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

[[noreturn]] void shell_main(int argc, char** argv);

// The first argument when it is https on the panel host, else the built-in
// panel address.
std::string choose_start_address(std::optional<std::string_view> first_argument);
