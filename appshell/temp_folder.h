// The temporary folder, by one rule for every file the program puts there.
#pragma once

#include <filesystem>

namespace appshell {

// TMPDIR when it holds an absolute path, else "/tmp". An empty or relative
// value counts as unset: a folder that depends on the current one would put
// files wherever the program happened to start, and hand such relative paths
// on to other programs. Reads the environment on every call.
std::filesystem::path temporary_folder();

}  // namespace appshell
