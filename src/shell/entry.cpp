#include "shell/entry.h"

#include <cstdlib>

#include "appshell/fatal.h"
#include "shell/private_library.h"
#include "shell/window_library.h"
#include "signin/signin_modes.h"
#include "signin/signout_library.h"

namespace {

// File names of the private libraries (src/CMakeLists.txt places them).
constexpr const char* kWindowLibrary = VESKO_WINDOW_LIBRARY;
constexpr const char* kSignoutLibrary = VESKO_SIGNOUT_LIBRARY;

// Only the sign-out talks to the platform; its library brings the HTTP client.
int sign_out_from_library() {
  auto run = load_private_entry_as<SignoutModeEntry>(kSignoutLibrary, kSignoutModeSymbol);
  return run();
}

// Written before any window-system or webview code runs, so WebKit and every
// process started later see them; a value already present is kept.
void apply_environment_defaults() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace

void shell_main(int argc, char** argv) {
  run_signin_mode_if_asked(argc, argv, sign_out_from_library);

  apply_environment_defaults();

  // GTK and WebKit come in only now, with the window library, which builds
  // the application context first; their own start-up code runs after the
  // defaults above are in place.
  auto run_window = load_private_entry_as<WindowPartEntry>(kWindowLibrary, kWindowPartSymbol);
  run_window(argc, argv);
  appshell::fatal("error while running vesko desktop shell", "the window part returned");
}
