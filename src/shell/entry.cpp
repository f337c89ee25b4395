#include "shell/entry.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "shell/app_context.h"
#include "appshell/app.h"
#include "appshell/unicode.h"
#include "appshell/url.h"
#include "config/constants.h"
#include "shell/dispatcher.h"
#include "shell/setup.h"
#include "signin/signin_glue.h"
#include "shell/title.h"

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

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

// Written before any window-system or webview code runs, so WebKit and every
// process started later see them; a value already present is kept.
void apply_environment_defaults() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace

std::string choose_start_address(std::optional<std::string_view> first_argument) {
  const std::string builtin(vesko::kPanelUrl);
  if (!first_argument) return builtin;
  auto panel = url::parse(builtin);
  auto candidate = url::parse(*first_argument);
  if (!panel || !candidate) return builtin;
  if (candidate->scheme != "https") return builtin;
  if (!candidate->has_host() || candidate->host != panel->host) return builtin;
  return std::string(*first_argument);
}

void shell_main(int argc, char** argv) {
  appshell::Context context = context_on_own_thread();

  run_signin_mode_if_asked(argc, argv);

  apply_environment_defaults();

  // An argument that is not UTF-8 text cannot be a panel address.
  std::optional<std::string_view> first;
  if (argc > 1 && argv[1] != nullptr && text::valid_utf8(argv[1])) first = argv[1];
  std::string start = choose_start_address(first);

  SetupCapture capture{window_title_for_locale(), std::move(start)};

  appshell::Builder builder;
  builder.invoke_handler(invoke_handler);
  builder.setup([capture = std::move(capture)](appshell::App& app) mutable {
    return setup_app(app, std::move(capture));
  });
  auto app = builder.build(std::move(context));
  if (!app) appshell::fatal("error while running vesko desktop shell", app.error());
  appshell::run(std::move(*app));
}
