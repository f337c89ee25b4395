// The webview application shell: application, windows, command calls.
//
// GTK and WebKit objects live on the main thread only. App and Window are
// cheap copyable handles usable from any thread: an operation called from
// another thread is carried out on the main thread while the caller waits
// for its answer. Operations answer std::expected<..., std::string>, the
// string being the shell's error text.
#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "appshell/acl.h"
#include "appshell/fatal.h"
#include "appshell/bulk_args.h"

typedef struct _WebKitWebView WebKitWebView;

namespace appshell {

using Json = nlohmann::json;
template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

// ---- Application context (built once, read-only afterwards) ---------------

struct PackageRecord {
  std::string name, authors, description, package_name;
  int major = 0, minor = 0, patch = 0;
  std::string pre_release, build;  // empty for a plain x.y.z
};

struct Context {
  std::string product_name;     // "Vesko-sleep"
  std::string version;          // "1.0.0"
  std::string identifier;       // "io.vesko.desktop.sleep"
  PackageRecord package;
  std::vector<uint8_t> icon_rgba;  // 32x32, 4 bytes a pixel, rows from the top
  int icon_width = 32, icon_height = 32;
  std::map<std::string, std::string> assets;  // "/index.html" -> content
  bool global_script_interface = true;
  Acl acl;                      // resolved command permissions
};

// ---- Windows ---------------------------------------------------------------

struct InitScript {
  std::string source;
  bool top_frame_only = true;
};

struct Size {
  double width = 0, height = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  // "http..." opens an external address; anything else is a path of the
  // local asset table ("index.html").
  bool external = true;
  std::string address;
  // An external address that a reload after a renderer crash loads in place
  // of the window's first page, for a first address that works only once.
  // Empty: that first address itself.
  std::string first_address_stand_in;
  std::optional<Size> inner_size;      // logical pixels
  std::optional<Size> min_inner_size;  // logical pixels
  bool maximized = false;
  bool visible = true;
  std::vector<InitScript> init_scripts;
  bool drag_drop_handler = false;  // off: drops reach the page's own handlers
};

struct WindowEvent {
  enum class Kind { Focused } kind = Kind::Focused;
  bool focused = false;
};

struct WindowState;  // main-thread object behind a handle (window.cpp)

class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<WindowState> s) : s_(std::move(s)) {}

  const std::string& label() const;
  bool alive() const;
  // The page load it shows: a number unique in the process, new with every
  // committed load (not with a same-document navigation); 0 before the first.
  uint64_t page() const;

  Status show();
  Status hide();
  Status close();
  Status set_focus();
  Status maximize();
  Status unmaximize();
  Status set_fullscreen(bool on);
  Status set_decorations(bool on);
  Status set_inner_size(Size logical);
  Status center();
  Status set_title(const std::string& title);

  Result<std::string> current_url();
  Status navigate(const std::string& url);
  // Removes every kind of website data (cookies, storage, caches) of the
  // webview's data manager; answers once the removal has finished. From
  // another thread only: on the main thread it fails at once and removes
  // nothing, since waiting there would run the event loop inside the caller.
  Status clear_browsing_data();
  // Runs `fn` with the WebKitWebView on the main thread and waits for it.
  Status with_webview(std::function<void(WebKitWebView*)> fn);
  // Evaluates script in the top frame's main world; fire and forget.
  Status eval(const std::string& script);

  // Registers a listener for window events (runs on the main thread) that
  // lives as long as the window.
  Status on_event(std::function<void(const WindowEvent&)> listener);

  // Queries used by the stock window commands.
  Result<Json> query(std::string_view what);

  const std::shared_ptr<WindowState>& state() const { return s_; }

 private:
  std::shared_ptr<WindowState> s_;
};

// ---- Command calls ---------------------------------------------------------

// The one-time answer of a call. Copies share one answer; only the first
// resolve/reject counts. Safe from any thread.
class Responder {
 public:
  struct Impl;
  Responder() = default;
  explicit Responder(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  void resolve(Json value) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class App;

struct Invoke {
  std::string name;
  // The arguments: a JSON value (normally an object), a raw byte body, or
  // the JSON text of a large call, read when needed.
  CallBody body;
  Window window;  // the calling webview's window
  std::shared_ptr<App> app;
  Responder answer;

  bool raw_body() const { return std::holds_alternative<std::vector<uint8_t>>(body); }
};

// The system's command dispatcher: true when it took the call (and will
// answer it), false for a name it does not know; the shell then answers
// "Command <name> not found".
using InvokeHandler = bool (*)(Invoke& call);

// ---- Application -----------------------------------------------------------

struct AppCore;  // main-thread state (app.cpp)

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const Context& context() const;

  // Application state by type. manage() is meant for the set-up step.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  Result<std::shared_ptr<T>> state() const {
    auto v = state_any(std::type_index(typeid(T)), typeid(T).name());
    if (!v) return std::unexpected(v.error());
    return std::static_pointer_cast<T>(*v);
  }

  Result<Window> build_window(WindowOptions options);
  std::optional<Window> window(const std::string& label) const;
  std::vector<Window> windows() const;

  // Sends an event to every listener of `name` in every window, or in the
  // windows labelled `target` only.
  Status emit(const std::string& name, const Json& payload);
  Status emit_to(const std::string& target, const std::string& name, const Json& payload);
  // The same with a payload that is already JSON text, sent as written
  // (member order kept).
  Status emit_json_text(const std::string& name, const std::string& payload_json);

  // Ends the event loop; the process then exits with `code`. Fails when the
  // event loop no longer runs.
  Status exit(int code);
  // What must happen before a process ends outside the event loop.
  static void cleanup_before_exit();

  // Runs `fn` on the main thread and waits for it (runs it at once when
  // called on the main thread). Fails when the event loop is gone. `fn`
  // must not wait for the main thread itself (clear_browsing_data fails
  // inside it).
  Status run_on_main(std::function<void()> fn) const;

  static bool on_main_thread();

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  Result<std::shared_ptr<void>> state_any(std::type_index type, const char* type_name) const;
  std::shared_ptr<AppCore> core_;
};

// ---- Builder ---------------------------------------------------------------

class Builder {
 public:
  Builder();
  Builder& invoke_handler(InvokeHandler handler);
  // Runs once on the main thread when the event loop starts, before any
  // window exists. An error ends the process with a fatal fault.
  Builder& setup(std::function<Status(App&)> step);
  // Builds the application (GTK, the asset scheme, the script bridge).
  Result<std::shared_ptr<App>> build(Context context);

 private:
  InvokeHandler handler_ = nullptr;
  std::function<Status(App&)> setup_;
};

// Runs the GTK main loop; never returns. The process ends with code 0 when
// the last window closes, or with the code given to App::exit.
[[noreturn]] void run(std::shared_ptr<App> app);

}  // namespace appshell
