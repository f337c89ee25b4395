// The two command-line switches that ask about or end the shared sign-in
// without opening a window.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shared_signin/signout.h"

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
ModeReport signout_report(const std::expected<signin::SignedOut, signin::SigninError>& result);

// Runs a mode against the real store, folder and platform (blocking).
ModeReport run_signin_mode(SigninMode mode);
