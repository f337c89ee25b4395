// The window library's only exported symbol; everything else in it stays
// private to it.
#include "shell/window_library.h"

#include <exception>
#include <type_traits>

#include "appshell/fatal.h"
#include "shell/window_part.h"

extern "C" [[gnu::visibility("default")]] void vesko_run_window_part(int argc, char** argv) {
  try {
    run_window_part(argc, argv);
  } catch (const std::exception& e) {
    appshell::fatal("error while running vesko desktop shell", e.what());
  } catch (...) {
    appshell::fatal("error while running vesko desktop shell");
  }
}

// The entry checks that the symbol has the type it calls it with.
static_assert(std::is_same_v<decltype(&vesko_run_window_part), WindowPartEntry>);
