// WebKit's web-process sandbox (bubblewrap with a filtering D-Bus proxy).
//
// When the sandbox cannot start, WebKit ends the whole program with a terse
// message of its own as soon as the first page loads. The shell checks the
// same conditions before any web process exists and names the cause and
// the remedy instead.
#pragma once

#include <expected>
#include <string>

#include "appshell/unique_fd.h"

namespace appshell {

// The programs WebKit starts its sandboxed processes with.
inline constexpr const char* kBubblewrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Whether WebKit can start its processes in the sandbox (or will run them
// without one, as WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS asks). start()
// looks at the files at once and starts a trial bwrap; result() waits for
// the trial, so the window system can come up meanwhile. Both are for
// start-up, before the event loop runs.
class SandboxCheck {
 public:
  static SandboxCheck start();
  SandboxCheck(SandboxCheck&& other) noexcept;
  SandboxCheck& operator=(SandboxCheck&&) = delete;
  ~SandboxCheck();

  // Success, or one line that says why not and what to install or enable.
  std::expected<void, std::string> result();

 private:
  SandboxCheck() = default;
  std::string failure_;  // found without the trial
  int trial_pid_ = -1;   // the trial bwrap, until it is reaped
  UniqueFd trial_err_;   // its standard error
};

}  // namespace appshell
