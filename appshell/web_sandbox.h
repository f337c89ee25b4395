// WebKit's web-process sandbox (bubblewrap with a filtering D-Bus proxy).
//
// When the sandbox cannot start, WebKit ends the whole program with a terse
// message of its own as soon as the first page loads. The shell checks the
// same conditions before any web process exists and names the cause and
// the remedy instead.
#pragma once

#include <expected>
#include <string>

namespace appshell {

// The programs WebKit starts its sandboxed processes with.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Success when WebKit can start its processes in the sandbox (or will run
// them without one, as WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS asks); else
// one line that says why not and what to install or enable. Starts bwrap
// once and waits for it: for start-up, before the event loop runs.
std::expected<void, std::string> check_web_sandbox();

}  // namespace appshell
