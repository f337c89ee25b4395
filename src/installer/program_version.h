// The version in an installed program's file name.
#pragma once

#include <string>
#include <string_view>

// The first run of digits and dots that begins with a digit and holds a dot,
// without trailing dots ("Game-1.2.3.AppImage" -> "1.2.3"); "" when none.
std::string program_version(std::string_view file_name);
