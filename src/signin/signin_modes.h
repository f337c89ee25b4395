// The two command-line switches that ask about or end the shared sign-in
// without opening a window.
#pragma once

#include <optional>
#include <string>

enum class SigninMode { State, SignOut };

// The mode the argument list (program name first) asks for. Only whole
// elements count, byte for byte; the state switch wins over the sign-out one.
std::optional<SigninMode> signin_mode_in(int argc, const char* const* argv);

// The lines a mode writes (each with its line feed) and the status it ends
// the process with: one line, and for a sign-out that other programs could
// not be told about, one more on standard error.
struct ModeReport {
  std::string out;
  std::string err;
  int exit_status = 0;
};

ModeReport state_report(bool signed_in);

// The state mode against the real store (blocking). It sends nothing, so it
// needs no HTTP client and never loads one.
ModeReport run_state_mode();

// Writes the report's lines to standard output and standard error and gives
// its exit status. A closed stream loses the line; the status still tells
// the outcome.
int write_mode_report(const ModeReport& report);

// Runs --vesko-signout / --vesko-signin-state and ends the process when one
// of them is in the argument list; returns otherwise. No window library is
// needed for it. `sign_out` runs the sign-out mode (signout_mode.h), writes
// its lines and gives its exit status; the caller may have to load it first.
void run_signin_mode_if_asked(int argc, char** argv, int (*sign_out)());
