#include "shell/entry.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "appshell/app.h"
#include "shell/app_context.h"
#include "shell/private_library.h"
#include "shell/window_part.h"
#include "signin/signin_modes.h"
#include "signin/signout_mode.h"

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

// File names of the private libraries (src/CMakeLists.txt places them).
constexpr const char* kWindowLibrary = VESKO_WINDOW_LIBRARY;
constexpr const char* kSignoutLibrary = VESKO_SIGNOUT_LIBRARY;

appshell::Context build_context() { return build_app_context(embedded_assets()); }

// The context thread's entry: leaves the context where the join finds it.
void* context_thread_entry(void* out) {
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    static_cast<std::optional<appshell::Context>*>(out)->emplace(build_context());
  } catch (const std::exception& e) {
    appshell::fatal("unable to build the application context", e.what());
  } catch (...) {
    appshell::fatal("unable to build the application context");
  }
  return nullptr;
}

// The application context is large to build; it gets a thread with a big
// stack while the main thread waits.
appshell::Context context_on_own_thread() {
  std::optional<appshell::Context> context;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, &context);
    pthread_attr_destroy(&attr);
    if (rc == 0) rc = pthread_join(thread, nullptr);
  }
  if (rc != 0) appshell::fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  if (!context) appshell::fatal("unable to build the application context");
  return std::move(*context);
}

// Only the sign-out talks to the platform; its library brings the HTTP client.
ModeReport sign_out_from_library() {
  auto run = load_private_entry_as<SignoutModeEntry>(kSignoutLibrary, kSignoutModeSymbol);
  ModeReport report;
  run(&report);
  return report;
}

// Written before any window-system or webview code runs, so WebKit and every
// process started later see them; a value already present is kept.
void apply_environment_defaults() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace

void shell_main(int argc, char** argv) {
  appshell::Context context = context_on_own_thread();

  run_signin_mode_if_asked(argc, argv, sign_out_from_library);

  apply_environment_defaults();

  // GTK and WebKit come in only now, with the window library; their own
  // start-up code runs after the defaults above are in place.
  auto run_window = load_private_entry_as<WindowPartEntry>(kWindowLibrary, kWindowPartSymbol);
  run_window(argc, argv, &context);
  appshell::fatal("error while running vesko desktop shell", "the window part returned");
}
