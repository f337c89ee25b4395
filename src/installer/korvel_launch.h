// Launching an installed Korvel program.
#pragma once

#include <expected>
#include <string>

// Runs at once on the main thread. The name test and the file checks look at
// the path with ".", ".." and symbolic links resolved, the file that will
// really run, and that resolved path is what is started.
std::expected<void, std::string> vesko_korvel_launch(const std::string& path);
