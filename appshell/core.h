// The shell's private pieces shared between its source files: the
// application core, the state behind a window handle, and the hooks each
// file offers the others. Not for use outside appshell/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>

#include "appshell/app.h"
#include "appshell/renderer_recovery.h"
#include "appshell/url.h"

namespace appshell {

namespace embedded {
extern const std::string_view shell_js;  // generated from shell.js
}

// A call waiting for the main thread. Exactly one side settles it: the main
// thread when it has run the work, or the loop's end when it never will.
struct PendingCall {
  std::mutex mutex;
  bool settled = false;
  std::promise<Status> promise;
  bool settle(Status result);
};

struct AppCore {
  Context context;
  InvokeHandler handler = nullptr;
  std::function<Status(App&)> setup;
  std::string shell_script;  // the global script interface with this process's key
  std::string call_key;
  std::thread::id main_thread;

  mutable std::mutex mutex;  // guards everything below
  std::map<std::type_index, std::shared_ptr<void>> state;
  std::map<std::string, std::shared_ptr<WindowState>> windows;
  std::set<std::shared_ptr<PendingCall>> pending;
  bool loop_running = false;
  bool loop_ended = false;
  int exit_code = 0;
  bool exit_requested = false;

  WebKitWebContext* web_context = nullptr;  // main thread only
};

// The main-thread object behind a Window handle.
struct WindowState : std::enable_shared_from_this<WindowState> {
  std::string label;                 // never changes
  std::weak_ptr<AppCore> core;
  std::atomic<bool> alive{true};
  // The page it shows: a number given to each committed page load, unique in
  // the process (0 before the first).
  std::atomic<uint64_t> page{0};
  // Main thread only from here on.
  GtkWidget* window = nullptr;       // owned by GTK's toplevel list until destroyed
  WebKitWebView* webview = nullptr;  // owned by the window
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  std::map<std::string, std::set<uint64_t>> event_listeners;  // event name -> listener ids
  // Centering waits for the window manager to settle a pending size or state
  // change; until then the window's size is still the old one.
  bool center_pending = false;
  guint center_timeout = 0;
  std::optional<std::pair<int, int>> requested_size;
  std::optional<RendererRecovery> recovery;  // set when the webview is built
};

// Runs `start` on the main thread; `start` gets a completion that settles the
// caller's wait (possibly later, from a callback). Returns when settled, or
// with an error when the loop is gone or ends first. Called on the main
// thread, `start` runs at once and must settle before it returns; one that
// would settle later gets kNoWaitOnMain, as the main thread never waits.
Status call_on_main(AppCore& core, std::function<void(std::function<void(Status)>)> start);
// Fails every waiting call once the loop has ended.
void fail_pending_calls(AppCore& core);
// Asks the loop to end with `code`; main thread only.
void quit_loop(AppCore& core, int code);

// Window building (window.cpp); main thread only.
Result<Window> build_window_on_main(const std::shared_ptr<AppCore>& core, WindowOptions options);

// Renderer recovery (renderer_recovery.cpp): the window's web process ended.
void recover_renderer(WindowState& state, WebKitWebProcessTerminationReason reason);

// Script bridge (bridge.cpp): connects the message handler of one webview.
void attach_bridge(const std::shared_ptr<WindowState>& state, WebKitUserContentManager* manager);
inline constexpr const char* kBridgeChannel = "veskoShell";

// Local asset scheme (asset_scheme.cpp); the url module gives its pages
// the origin WebKit does.
inline constexpr const char* kAssetScheme = url::kAssetScheme;
void register_asset_scheme(AppCore& core, WebKitWebContext* context);

// Events (events.cpp). Stock event commands; the listener table lives in the
// window state and is forgotten when a new page commits.
void forget_event_listeners(WindowState& state);
// `payload_json` is JSON text; it is written into the page's script as it is.
void deliver_event(AppCore& core, const std::string* target, const std::string& name, const std::string& payload_json);
std::string payload_text(const Json& payload);

// Stock command sets (stock_commands.cpp): answers the call (on the main thread).
void handle_stock_command(Invoke& call);

// JSON text for use inside a script or as a reply: never throws on bad UTF-8.
std::string json_text(const Json& value);

inline const char* kWindowGone = "the window is closed";
inline constexpr const char* kNoWaitOnMain = "this call waits for a later answer and cannot be made on the main thread";

}  // namespace appshell
