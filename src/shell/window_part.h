// The window part of start-up, from the start address on: title, the shell
// with the dispatcher and the set-up step, and its event loop. It lives in
// the window library, which the entry loads only when no command-line mode
// ran, so that the modes never load GTK or WebKit.
#pragma once

#include "appshell/app.h"

[[noreturn]] void run_window_part(int argc, char** argv, appshell::Context context);

// The one symbol the window library offers the entry. It takes the context
// over from `*context`.
using WindowPartEntry = void (*)(int argc, char** argv, appshell::Context* context);
inline constexpr const char* kWindowPartSymbol = "vesko_run_window_part";
