// The sign-out mode: it talks to the platform, so it lives apart from the
// state mode and brings the HTTP client only where it runs.
#pragma once

#include <expected>

#include "shared_signin/signout.h"
#include "signin/signin_modes.h"

ModeReport signout_report(const std::expected<signin::SignedOut, signin::SigninError>& result);

// Runs the sign-out against the real store, folder and platform (blocking).
ModeReport run_signout_mode();
