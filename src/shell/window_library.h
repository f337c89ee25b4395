// The window library's one entry, as the executable loads and calls it:
// plain C types only, so that no C++ object crosses the boundary.
#pragma once

// Runs the window part with the process's arguments; never returns.
using WindowPartEntry = void (*)(int argc, char** argv);
inline constexpr const char* kWindowPartSymbol = "vesko_run_window_part";
