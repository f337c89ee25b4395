// Texts written into the scripts of our pages as string literals.
#pragma once

#include <string>
#include <string_view>

// `text` as a double-quoted script string literal that cannot break out of
// its line.
std::string quoted_literal(std::string_view text);
