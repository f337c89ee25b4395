// The application: builder, state registry, main-thread calls, exit.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "appshell/core.h"
#include "appshell/glib_ptr.h"
#include "appshell/web_sandbox.h"

namespace appshell {

namespace {

// The demangled text is allocated with malloc, hence std::free as its deleter. It is copied into
// the returned string before the buffer goes. When demangling fails, the raw name is returned.
std::string demangle(const char* name) {
  int status = 0;
  Owned<char, std::free> text(abi::__cxa_demangle(name, nullptr, nullptr, &status));
  return (status == 0 && text) ? text.get() : name;
}

// 128 bits from the kernel's random source, in hex.
std::string random_key() {
  unsigned char bytes[16];
  bool ok = false;
  // "e": close-on-exec, as a program may be started meanwhile.
  if (Owned<FILE, std::fclose> source{std::fopen("/dev/urandom", "rbe")})
    ok = std::fread(bytes, 1, sizeof bytes, source.get()) == sizeof bytes;
  if (!ok)
    for (auto& b : bytes) b = static_cast<unsigned char>(g_random_int_range(0, 256));
  static const char* digits = "0123456789abcdef";
  std::string key;
  // High half first, so byte 0x3f becomes "3f" and the 16 bytes give 32 characters.
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: it would be found at every position and the loop would
// not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

struct MainTask {
  AppCore* core;  // lives until the process ends
  std::shared_ptr<PendingCall> pending;
  std::function<void(std::function<void(Status)>)> start;
};

// Runs one queued call on the main thread. `pending` and `core` are copied out of the task because
// `done` may be kept and called long after GLib has freed it.
gboolean run_main_task(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  auto pending = task->pending;
  auto core = task->core;
  auto done = [core, pending](Status result) {
    // settle has released the call's own mutex before core->mutex is taken, so the two are not
    // held together. Only the first answer removes the call from the set.
    if (pending->settle(std::move(result))) {
      std::lock_guard lock(core->mutex);
      core->pending.erase(pending);
    }
  };
  {
    // Settled already: the loop ended and the caller has its answer.
    std::lock_guard lock(pending->mutex);
    // The lock ends with this block, before the work starts: `done` takes the same mutex and would
    // otherwise deadlock when called from inside start.
    if (pending->settled) return G_SOURCE_REMOVE;
  }
  // An exception must not pass through GLib's C code, and the caller is blocked until someone
  // answers. If start had answered before it threw, the second answer is ignored.
  try {
    task->start(done);
  } catch (const std::exception& e) {
    done(std::unexpected(std::string("main-thread call faulted: ") + e.what()));
  } catch (...) {
    done(std::unexpected(std::string("main-thread call faulted")));
  }
  return G_SOURCE_REMOVE;
}

// `data` is a heap copy of the application handle, which keeps the App alive during the step. The
// source's destroy notifier frees it.
gboolean run_setup(gpointer data) {
  auto* app = static_cast<std::shared_ptr<App>*>(data);
  auto& core = *(*app)->core();
  if (!core.setup) return G_SOURCE_REMOVE;
  Status result;
  try {
    result = core.setup(**app);
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  } catch (...) {
    result = std::unexpected(std::string("the set-up step faulted"));
  }
  if (!result) fatal("the application's set-up step failed", result.error());
  return G_SOURCE_REMOVE;
}

// Cookies live with the rest of the website data, across runs.
void keep_cookies(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const char* base = data ? webkit_website_data_manager_get_base_data_directory(data) : nullptr;
  if (!base) return;
  // The folder must exist before the cookie database can be created in it; mode 0700 keeps it to
  // the user.
  g_mkdir_with_parents(base, 0700);
  GMem<gchar> file(g_build_filename(base, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), file.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

// Used by App::exit to stop the loop from another thread, since GTK calls belong on the main
// thread.
gboolean quit_source(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Test and set happen under one lock because a task's answer and fail_pending_calls can both reach
// the same call. A second set_value on the promise would throw. The result tells the caller
// whether its answer was the one that counted.
bool PendingCall::settle(Status result) {
  std::lock_guard lock(mutex);
  if (settled) return false;
  settled = true;
  promise.set_value(std::move(result));
  return true;
}

// Carries out `start` on the main thread and returns its answer. From another thread the caller
// sleeps until the callback is called, which may be well after start itself has returned.
Status call_on_main(AppCore& core, std::function<void(std::function<void(Status)>)> start) {
  if (std::this_thread::get_id() == core.main_thread) {
    {
      std::lock_guard lock(core.mutex);
      if (core.loop_ended) return std::unexpected(std::string("the event loop is no longer running"));
    }
    // On the main thread the work runs now and must answer before it
    // returns. Waiting for a later answer would mean running the loop inside
    // whatever signal handler or command made the call.
    auto pending = std::make_shared<PendingCall>();
    auto future = pending->promise.get_future();
    try {
      // The callback shares ownership of the call, so one that is kept and used after this
      // function has returned still finds a live object. Its answer is then simply not read.
      start([pending](Status r) { pending->settle(std::move(r)); });
    } catch (const std::exception& e) {
      pending->settle(std::unexpected(std::string("main-thread call faulted: ") + e.what()));
    } catch (...) {
      pending->settle(std::unexpected(std::string("main-thread call faulted")));
    }
    // A zero wait only asks whether the answer is there. If not, the caller gets an error at once,
    // but work that start has already begun is not undone.
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return std::unexpected(std::string(kNoWaitOnMain));
    return future.get();
  }
  auto pending = std::make_shared<PendingCall>();
  auto future = pending->promise.get_future();
  {
    std::lock_guard lock(core.mutex);
    // Flag test and insertion form one step under the lock. Either fail_pending_calls finds this
    // call in the set, or the flag is seen here; between the two, a caller could wait forever in
    // get().
    if (core.loop_ended) return std::unexpected(std::string("the event loop is no longer running"));
    core.pending.insert(pending);
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_task,
                             lend_to_glib(std::make_unique<MainTask>(&core, pending, std::move(start))),
                             free_user_data<MainTask>);
  return future.get();
}

// Raises the flag and takes the whole set in one step, so no call can slip in afterwards. The
// waiting callers are answered after core->mutex has been released.
void fail_pending_calls(AppCore& core) {
  std::set<std::shared_ptr<PendingCall>> pending;
  {
    std::lock_guard lock(core.mutex);
    core.loop_ended = true;
    core.loop_running = false;
    pending.swap(core.pending);
  }
  for (auto& p : pending) p->settle(std::unexpected(std::string("the event loop is no longer running")));
}

void quit_loop(AppCore& core, int code) {
  {
    std::lock_guard lock(core.mutex);
    // The first request fixes the code: after App::exit(3), a later quit_loop with 0 still ends
    // the process with 3.
    if (!core.exit_requested) {
      core.exit_requested = true;
      core.exit_code = code;
    }
  }
  gtk_main_quit();
}

// Compact text, with non-ASCII characters left as they are. Invalid UTF-8 is replaced by U+FFFD,
// where the default handler would throw.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- App ---------------------------------------------------------------------

const Context& App::context() const { return core_->context; }

// One value for each type: registering a second replaces the first, while holders of the earlier
// pointer keep their object.
void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(core_->mutex);
  core_->state[type] = std::move(value);
}

Result<std::shared_ptr<void>> App::state_any(std::type_index type, const char* type_name) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->state.find(type);
  if (it == core_->state.end())
    return std::unexpected("no application state of type " + demangle(type_name) + " was registered");
  return it->second;
}

Result<Window> App::build_window(WindowOptions options) {
  Result<Window> out = std::unexpected(std::string("the window was not built"));
  auto core = core_;
  // Capturing by reference works because the caller waits here until the lambda has finished with
  // `out` and `options`. `done({})` reports only that the work ran; a window that could not be
  // built is reported through `out`.
  auto status = call_on_main(*core_, [&, core](std::function<void(Status)> done) {
    out = build_window_on_main(core, std::move(options));
    done({});
  });
  if (!status) return std::unexpected(status.error());
  return out;
}

// The handle shares the window's state, so it can outlast the window's entry in the table.
std::optional<Window> App::window(const std::string& label) const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  return Window(it->second);
}

// A snapshot taken under the lock; windows opened or closed afterwards do not change it.
std::vector<Window> App::windows() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Window> out;
  for (auto& [label, state] : core_->windows) out.emplace_back(state);
  return out;
}

Status App::emit(const std::string& name, const Json& payload) {
  return emit_json_text(name, payload_text(payload));
}

Status App::emit_json_text(const std::string& name, const std::string& payload_json) {
  return run_on_main([&] { deliver_event(*core_, nullptr, name, payload_json); });
}

Status App::emit_to(const std::string& target, const std::string& name, const Json& payload) {
  return run_on_main([&] { deliver_event(*core_, &target, name, payload_text(payload)); });
}

Status App::exit(int code) {
  {
    // Checked and recorded in one step: the loop's end reads the code under
    // the same lock, so a request it has not seen is refused, never lost.
    std::lock_guard lock(core_->mutex);
    if (core_->loop_ended || !core_->loop_running)
      return std::unexpected(std::string("the event loop is no longer running"));
    // A repeated request keeps the first code but still succeeds. The function does not wait for
    // the loop to end.
    if (!core_->exit_requested) {
      core_->exit_requested = true;
      core_->exit_code = code;
    }
  }
  if (on_main_thread()) gtk_main_quit();
  else g_main_context_invoke(nullptr, quit_source, nullptr);
  return {};
}

// Flushes every open output stream. run() ends with _exit, which would drop whatever stdio still
// holds in its buffers.
void App::cleanup_before_exit() {
  std::fflush(nullptr);
}

Status App::run_on_main(std::function<void()> fn) const {
  return call_on_main(*core_, [&fn](std::function<void(Status)> done) {
    fn();
    done({});
  });
}

namespace {
// Kept outside AppCore so that on_main_thread works without an App. Until build sets it, it equals
// no running thread's id, and the answer is false everywhere.
std::thread::id g_main_thread;
}

bool App::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// ---- Builder -------------------------------------------------------------------

Builder::Builder() = default;

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = handler;
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> step) {
  setup_ = std::move(step);
  return *this;
}

Result<std::shared_ptr<App>> Builder::build(Context context) {
  // What gtk_init would take from argv[0]: names the window class and the
  // webview's data folders.
  if (!g_get_prgname()) {
    // Has to come before gtk_init_check. If the link cannot be read, the name stays unset.
    if (GMem<gchar> exe{g_file_read_link("/proc/self/exe", nullptr)})
      g_set_prgname(GMem<gchar>(g_path_get_basename(exe.get())).get());
  }
  // The sandbox's trial runs while the window system comes up.
  SandboxCheck sandbox = SandboxCheck::start();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  auto core = std::make_shared<AppCore>();
  core->context = std::move(context);
  core->handler = handler_;
  // Moved out of the builder, so a second build cannot count on having the step.
  core->setup = std::move(setup_);
  core->main_thread = std::this_thread::get_id();
  // The thread that calls build becomes the main thread. run() belongs on the same one, because
  // call_on_main compares against this id to decide whether to run the work directly.
  g_main_thread = core->main_thread;
  core->call_key = random_key();

  std::string script(embedded::shell_js);
  replace_all(script, "@@CALL_KEY@@", core->call_key);
  replace_all(script, "@@CHANNEL@@", kBridgeChannel);
  replace_all(script, "@@EXPOSE_GLOBAL@@", core->context.global_script_interface ? "true" : "false");
  core->shell_script = std::move(script);

  // Pages run in WebKit's sandbox, out of reach of the user's files. Every
  // window shares this context, and no web process exists yet.
  if (auto usable = sandbox.result(); !usable) return std::unexpected(std::move(usable.error()));
  core->web_context = webkit_web_context_get_default();
  webkit_web_context_set_sandbox_enabled(core->web_context, TRUE);
  register_asset_scheme(*core, core->web_context);
  keep_cookies(core->web_context);
  return std::make_shared<App>(core);
}

[[noreturn]] void run(std::shared_ptr<App> app) {
  auto core = app->core();
  {
    std::lock_guard lock(core->mutex);
    // Set before the loop starts because App::exit refuses while it is false, and the set-up step
    // may already want to exit.
    core->loop_running = true;
  }
  // High priority puts the set-up step ahead of work that call_on_main queues at default priority.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, lend_to_glib(std::make_unique<std::shared_ptr<App>>(app)),
                  free_user_data<std::shared_ptr<App>>);
  gtk_main();
  // Releases threads still blocked in call_on_main. From here on App::exit is refused too, so the
  // code read below is not changed by it any more.
  fail_pending_calls(*core);
  int code;
  {
    std::lock_guard lock(core->mutex);
    code = core->exit_code;
  }
  App::cleanup_before_exit();
  // Pool threads may sleep in blocking work; nothing may wait for them.
  _exit(code);
}

}  // namespace appshell
