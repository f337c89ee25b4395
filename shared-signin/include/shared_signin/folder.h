// The per-user sign-in folder where the maker's programs meet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace signin {

// 32-bit FNV-1a style hash of the bytes of HOME.
uint32_t home_hash(std::string_view home);
// VESKO_SIGNIN_DIR when set and not empty, else
// ($XDG_RUNTIME_DIR or the temporary folder of appshell/temp_folder.h)/
// vesko-signin-<home hash>.
// Reads the environment on every call; creates nothing.
std::filesystem::path signin_dir();

}  // namespace signin
