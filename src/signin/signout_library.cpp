// The sign-out library's only exported symbol; everything else in it stays
// private to it.
#include <exception>
#include <type_traits>

#include "signin/signout_mode.h"

extern "C" [[gnu::visibility("default")]] void vesko_run_signout_mode(ModeReport* out) {
  try {
    *out = run_signout_mode();
  } catch (const std::exception& e) {
    *out = {{}, std::string("shared sign-in: sign-out failed (") + e.what() + ")\n", 2};
  } catch (...) {
    *out = {{}, "shared sign-in: sign-out failed (sign-out faulted)\n", 2};
  }
}

static_assert(std::is_same_v<decltype(&vesko_run_signout_mode), SignoutModeEntry>);
