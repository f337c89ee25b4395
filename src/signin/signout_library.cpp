// The sign-out library's only exported symbol; everything else in it stays
// private to it.
#include "signin/signout_library.h"

#include <exception>
#include <string>
#include <type_traits>

#include "signin/signout_mode.h"

extern "C" [[gnu::visibility("default")]] int vesko_run_signout_mode() {
  ModeReport report;
  try {
    report = run_signout_mode();
  } catch (const std::exception& e) {
    report = {{}, std::string("shared sign-in: sign-out failed (") + e.what() + ")\n", 2};
  } catch (...) {
    report = {{}, "shared sign-in: sign-out failed (sign-out faulted)\n", 2};
  }
  return write_mode_report(report);
}

static_assert(std::is_same_v<decltype(&vesko_run_signout_mode), SignoutModeEntry>);
