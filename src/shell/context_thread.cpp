#include "shell/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "shell/app_context.h"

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

}  // namespace

// The application context is large to build; it gets a thread with a big
// stack while the calling thread waits.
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
