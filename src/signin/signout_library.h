// The sign-out library's one entry, as the executable loads and calls it:
// plain C types only, so that no C++ object crosses the boundary.
#pragma once

// Runs the sign-out mode, writes its lines and gives the exit status.
using SignoutModeEntry = int (*)();
inline constexpr const char* kSignoutModeSymbol = "vesko_run_signout_mode";
