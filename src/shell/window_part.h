// The window part of start-up: the application context, then from the start
// address on: title, the shell with the dispatcher and the set-up step, and
// its event loop. It lives in the window library, which the entry loads only
// when no command-line mode ran, so that the modes never load GTK or WebKit.
#pragma once

[[noreturn]] void run_window_part(int argc, char** argv);
