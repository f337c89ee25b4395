// The shared sign-in switch, the start-up hand-off and the newest signed-out
// stamp this process has accounted for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace signin {

// Off only when VESKO_SHARED_SIGNIN, trimmed of white space, is "0".
// Reads the environment on every call.
bool shared_signin_enabled();

// Process-wide; written by atomic exchange only.
extern std::atomic<int64_t> last_seen_signed_out_at;

enum class StartOutcome { NoRecord = 0, Refused = 1, Offline = 2, Busy = 3, NoVault = 4 };
std::string_view start_outcome_text(StartOutcome outcome);

// The address the main window opens first: a ticket hand-off address when a
// shared session could be renewed, else a copy of `start_address`. Blocks
// (lock wait and two requests); never fails.
std::string startup_handoff(std::string_view start_address);

}  // namespace signin
