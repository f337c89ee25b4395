// Windows: building a window with its webview, and the window operations.
// Every GTK and WebKit call runs on the main thread; a handle used from
// another thread waits there for the answer.
#include <cmath>

#include "appshell/core.h"
#include "appshell/glib_ptr.h"
#include "appshell/window_query.h"

namespace appshell {

namespace {

using WeakState = std::weak_ptr<WindowState>;

// Returns the state behind a signal's data, or null once it is freed or on_destroy has cleared
// `alive`. The returned pointer keeps the state in being while the handler runs, even if that
// handler closes the window.
std::shared_ptr<WindowState> live(gpointer data) {
  auto state = static_cast<WeakState*>(data)->lock();
  if (!state || !state->alive) return nullptr;
  return state;
}

// Each connection owns its own WeakState, freed with the closure, so a connected signal never
// keeps a window's state alive. G_CALLBACK drops the type of `handler`: its parameters must match
// the signal's by hand.
template <class Fn>
void connect(gpointer object, const char* signal, Fn handler, const std::shared_ptr<WindowState>& state) {
  g_signal_connect_data(object, signal, G_CALLBACK(handler), lend_to_glib(std::make_unique<WeakState>(state)),
                        free_closure_data<WeakState>, GConnectFlags(0));
}

std::string closed_text(const std::string& label) { return "the window " + label + " is closed"; }

// Calls the listeners from a copy, so one that closes the window (on_destroy clears the list) does
// not break the loop either. What a listener throws is dropped and the next one still runs.
void notify(WindowState& state, const WindowEvent& event) {
  auto listeners = state.listeners;  // a listener may add listeners
  for (auto& listener : listeners) {
    try {
      listener(event);
    } catch (...) {
    }
  }
}

// No exception may pass through GTK's C frames, so the handlers here catch everything. FALSE lets
// GTK's own focus handling go on.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  try {
    if (auto state = live(data)) notify(*state, WindowEvent{WindowEvent::Kind::Focused, true});
  } catch (...) {
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  try {
    if (auto state = live(data)) notify(*state, WindowEvent{WindowEvent::Kind::Focused, false});
  } catch (...) {
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  try {
    // A new document has none of the old one's event listeners.
    if (event == WEBKIT_LOAD_COMMITTED)
      if (auto state = live(data)) {
        // One counter serves all windows, so no two committed pages share a number. It starts at
        // 1, which leaves 0 for the answer page() gives on an empty handle.
        static std::atomic<uint64_t> pages{0};
        state->page = ++pages;
        forget_event_listeners(*state);
        const char* uri = webkit_web_view_get_uri(webview);
        if (state->recovery) state->recovery->committed(uri ? uri : "");
      }
  } catch (...) {
  }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  try {
    if (auto state = live(data)) recover_renderer(*state, reason);
  } catch (...) {
  }
}

// True while the window is maximized or fullscreen, when its size is not the one to centre by. A
// window not yet realized has no GdkWindow and counts as neither.
bool settling(WindowState& s) {
  GdkWindow* gdk_window = gtk_widget_get_window(s.window);
  if (!gdk_window) return false;
  auto flags = gdk_window_get_state(gdk_window);
  return flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
}

// Moves the window to the middle of its monitor's work area, for a window
// of `width` by `height`.
void move_to_center(WindowState& s, int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(s.window);
  GdkWindow* gdk_window = gtk_widget_get_window(s.window);
  // Before the window is realized there is no GdkWindow to place it by, so the primary monitor
  // stands in, then the display's first. With no monitor at all the window stays where it is.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // A work area at (0, 30) of 1920 by 1050 puts an 800 by 600 window at (560, 255). A window wider
  // than the area gets a negative offset and sticks out equally on both sides.
  gtk_window_move(GTK_WINDOW(s.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// Ends a pending centring and its timer. A zero `center_timeout` means no timer, so calling this
// twice is harmless.
void stop_centering(WindowState& s) {
  s.center_pending = false;
  if (s.center_timeout) g_source_remove(s.center_timeout);
  s.center_timeout = 0;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  try {
    auto state = live(data);
    if (!state) return FALSE;
    // After a resize from 800x600 to 1024x768, an event that still says 800x600 leaves the request
    // open, and centring waits for the one that says 1024x768. With no request open, any size
    // counts as reached.
    bool size_reached = !state->requested_size ||
                        (*state->requested_size == std::pair<int, int>{event->width, event->height});
    if (size_reached) state->requested_size.reset();
    if (state->center_pending && size_reached && !settling(*state)) {
      // Cleared before the move, because moving brings a configure event of its own, which would
      // otherwise centre the window again.
      stop_centering(*state);
      move_to_center(*state, event->width, event->height);
    }
  } catch (...) {
  }
  return FALSE;
}

gboolean give_up_centering(gpointer data) {
  try {
    if (auto state = live(data)) {
      // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; stop_centering
      // would otherwise remove a source that no longer exists.
      state->center_timeout = 0;
      state->center_pending = false;
    }
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

// The one place where a window's state turns dead, whether close() or the user ended it. The
// widget pointers are nulled here, so code on the main thread must check `alive` or the pointer
// before using them.
void on_destroy(GtkWidget*, gpointer data) {
  try {
    auto state = static_cast<WeakState*>(data)->lock();
    if (!state || !state->alive) return;
    stop_centering(*state);
    state->alive = false;
    state->window = nullptr;
    state->webview = nullptr;
    state->listeners.clear();
    state->event_listeners.clear();
    auto core = state->core.lock();
    if (!core) return;
    bool last = false;
    {
      std::lock_guard lock(core->mutex);
      auto it = core->windows.find(state->label);
      // Erases the entry only if it is this very state, never another window's under the same
      // label.
      if (it != core->windows.end() && it->second == state) core->windows.erase(it);
      // Decided under the lock but acted on after it is released, so quit_loop runs without the
      // mutex held. Closing the last window before the loop runs does not quit.
      last = core->windows.empty() && core->loop_running;
    }
    // The process ends with its last window.
    if (last) quit_loop(*core, 0);
  } catch (...) {
  }
}

void set_icon(GtkWindow* window, const Context& context) {
  // Four bytes a pixel: a 32 by 32 icon needs 4096 bytes. Icon data of another length, or a size
  // that is not positive, leaves the window without this icon.
  const size_t expected = static_cast<size_t>(context.icon_width) * context.icon_height * 4;
  if (context.icon_width <= 0 || context.icon_height <= 0 || context.icon_rgba.size() != expected) return;
  // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to that copy, so the
  // icon does not depend on the context's buffer.
  GBytesPtr bytes(g_bytes_new(context.icon_rgba.data(), context.icon_rgba.size()));
  auto pixbuf = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 context.icon_width, context.icon_height,
                                                                 context.icon_width * 4));
  bytes.reset();
  if (!pixbuf) return;
  gtk_window_set_icon(window, pixbuf.get());
}

// The script runs at document start, before the page's own scripts. The two null lists mean it
// applies to every address.
void add_script(WebKitUserContentManager* manager, const std::string& source, bool top_frame_only) {
  Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      source.c_str(), top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

std::string local_address(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAssetScheme) + "://localhost/" + std::string(path);
}

// Rounds to the nearest whole pixel, never below 1: 799.5 gives 800 and 0.2 gives 1.
int pixels(double logical) { return static_cast<int>(std::lround(std::max(1.0, logical))); }

// Runs `fn` with the live window state on the main thread; the caller waits.
template <class T, class Fn>
Result<T> on_window(const std::shared_ptr<WindowState>& state, Fn fn) {
  if (!state) return std::unexpected(std::string("no such window"));
  auto core = state->core.lock();
  if (!core) return std::unexpected(closed_text(state->label));
  // The closed-window error is the answer unless `fn` runs: the window may close between the call
  // and its turn on the main thread, which is why `alive` is checked there.
  Result<T> out = std::unexpected(closed_text(state->label));
  // Capturing by reference relies on the caller waiting here until `done` has been called.
  auto status = call_on_main(*core, [&](std::function<void(Status)> done) {
    if (state->alive && state->window) out = fn(*state);
    done({});
  });
  if (!status) return std::unexpected(status.error());
  return out;
}

// For operations without an answer: success means that `fn` ran, not that the window manager has
// carried out the request.
template <class Fn>
Status on_window_void(const std::shared_ptr<WindowState>& state, Fn fn) {
  return on_window<void>(state, [&](WindowState& s) -> Status {
    fn(s);
    return {};
  });
}

// Carries the completion callback through WebKit's asynchronous call as its user data; on_cleared
// takes ownership back and so frees it on every path.
struct ClearDone {
  std::function<void(Status)> done;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  auto owner = take_back<ClearDone>(data);
  try {
    GError* raw_error = nullptr;
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &raw_error);
    if (GErrorPtr error{raw_error}) {
      owner->done(std::unexpected(std::string(error->message)));
    } else {
      owner->done({});
    }
  } catch (...) {
  }
}

}  // namespace

Result<Window> build_window_on_main(const std::shared_ptr<AppCore>& core, WindowOptions options) {
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  auto state = std::make_shared<WindowState>();
  state->label = options.label;
  state->core = core;
  {
    // The label is claimed in the same locked step that checks it, so two builds cannot both take
    // it. The map's strong reference keeps the state until on_destroy erases it.
    std::lock_guard lock(core->mutex);
    if (core->windows.contains(options.label))
      return std::unexpected("a window labelled " + options.label + " already exists");
    core->windows[options.label] = state;
  }

  auto manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The shell's interface first, so every later script can use it.
  add_script(manager.get(), core->shell_script, true);
  for (auto& script : options.init_scripts) add_script(manager.get(), script.source, script.top_frame_only);
  attach_bridge(state, manager.get());

  // Both properties can be set only at construction, so the scripts' manager has to exist before
  // the webview does.
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context,
                                               "user-content-manager", manager.get(), nullptr));
  manager = {};  // the webview holds it from here
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Set before any signal is connected, since handlers and window operations reach the widgets
  // through the state.
  state->window = window;
  state->webview = webview;

  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  set_icon(GTK_WINDOW(window), core->context);
  if (options.inner_size)
    gtk_window_set_default_size(GTK_WINDOW(window), pixels(options.inner_size->width),
                                pixels(options.inner_size->height));
  if (options.min_inner_size)
    gtk_widget_set_size_request(GTK_WIDGET(webview), pixels(options.min_inner_size->width),
                                pixels(options.min_inner_size->height));
  // With the shell's handler on, drops stop at the shell instead of the page.
  if (options.drag_drop_handler) gtk_drag_dest_unset(GTK_WIDGET(webview));
  // The window takes ownership of the webview here, so destroying the window also ends the
  // webview.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));

  connect(window, "destroy", on_destroy, state);
  connect(window, "focus-in-event", on_focus_in, state);
  connect(window, "focus-out-event", on_focus_out, state);
  connect(window, "configure-event", on_configure, state);
  connect(webview, "load-changed", on_load_changed, state);
  connect(webview, "web-process-terminated", on_web_process_terminated, state);

  if (options.maximized) gtk_window_maximize(GTK_WINDOW(window));
  std::string address = options.external ? options.address : local_address(options.address);
  // Must be in place before the load starts, because the first commit is reported to it. An
  // external address is used as given, a local one goes through local_address.
  state->recovery.emplace(address, std::move(options.first_address_stand_in));
  webkit_web_view_load_uri(webview, address.c_str());
  // Shown even when the window starts hidden, so that show() later need only show the window
  // itself. The page loads either way.
  gtk_widget_show(GTK_WIDGET(webview));
  if (options.visible) gtk_widget_show(window);
  return Window(state);
}

// ---- Window handle -------------------------------------------------------------

const std::string& Window::label() const {
  // The label is returned by reference, so an empty handle needs a string that outlives the call.
  static const std::string none;
  return s_ ? s_->label : none;
}

bool Window::alive() const { return s_ && s_->alive; }

uint64_t Window::page() const { return s_ ? s_->page.load() : 0; }

Status Window::show() {
  return on_window_void(s_, [](WindowState& s) { gtk_widget_show(s.window); });
}

Status Window::hide() {
  return on_window_void(s_, [](WindowState& s) { gtk_widget_hide(s.window); });
}

Status Window::close() {
  // The destroy signal is handled before this call returns, so alive() is already false when
  // close() succeeds.
  return on_window_void(s_, [](WindowState& s) { gtk_widget_destroy(s.window); });
}

Status Window::set_focus() {
  // Presenting also shows a hidden window and brings back a minimized one.
  return on_window_void(s_, [](WindowState& s) { gtk_window_present(GTK_WINDOW(s.window)); });
}

Status Window::maximize() {
  return on_window_void(s_, [](WindowState& s) { gtk_window_maximize(GTK_WINDOW(s.window)); });
}

Status Window::unmaximize() {
  return on_window_void(s_, [](WindowState& s) { gtk_window_unmaximize(GTK_WINDOW(s.window)); });
}

Status Window::set_fullscreen(bool on) {
  return on_window_void(s_, [on](WindowState& s) {
    if (on) gtk_window_fullscreen(GTK_WINDOW(s.window));
    else gtk_window_unfullscreen(GTK_WINDOW(s.window));
  });
}

Status Window::set_decorations(bool on) {
  return on_window_void(s_, [on](WindowState& s) { gtk_window_set_decorated(GTK_WINDOW(s.window), on); });
}

Status Window::set_inner_size(Size logical) {
  // Written as !(x > 0) so that NaN is refused along with zero and negatives; isfinite then
  // catches infinity, which pixels() could not convert.
  if (!(logical.width > 0) || !(logical.height > 0) || !std::isfinite(logical.width) ||
      !std::isfinite(logical.height))
    return std::unexpected(std::string("a window size must be positive"));
  return on_window_void(s_, [logical](WindowState& s) {
    // Remembered until a configure event reports this size, so that center() called straight after
    // a resize uses the new size rather than the old.
    s.requested_size = std::pair{pixels(logical.width), pixels(logical.height)};
    gtk_window_resize(GTK_WINDOW(s.window), pixels(logical.width), pixels(logical.height));
  });
}

Status Window::center() {
  return on_window_void(s_, [](WindowState& s) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(s.window), &width, &height);
    if (s.requested_size) std::tie(width, height) = *s.requested_size;
    move_to_center(s, width, height);
    // A size or state change still under way moves the window again once it
    // has settled; the window manager may place it anew when it unmaximizes.
    stop_centering(s);
    // Set after stop_centering, which clears the flag and any timer of an earlier call. The wait
    // lapses after two seconds, so a much later resize does not pull the window back to the
    // middle.
    s.center_pending = true;
    s.center_timeout =
        g_timeout_add_full(G_PRIORITY_DEFAULT, 2000, give_up_centering,
                           lend_to_glib(std::make_unique<WeakState>(s.weak_from_this())), free_user_data<WeakState>);
  });
}

Status Window::set_title(const std::string& title) {
  return on_window_void(s_, [&title](WindowState& s) { gtk_window_set_title(GTK_WINDOW(s.window), title.c_str()); });
}

Result<std::string> Window::current_url() {
  return on_window<std::string>(s_, [](WindowState& s) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(s.webview);
    if (!uri) return std::unexpected(std::string("the webview has no address"));
    return std::string(uri);
  });
}

Status Window::navigate(const std::string& url) {
  // Returns once the load has been asked for; a failure to load the page is not reported here.
  return on_window_void(s_, [&url](WindowState& s) { webkit_web_view_load_uri(s.webview, url.c_str()); });
}

Status Window::clear_browsing_data() {
  if (!s_) return std::unexpected(std::string("no such window"));
  auto core = s_->core.lock();
  if (!core) return std::unexpected(closed_text(s_->label));
  // The removal answers later, and the main thread never waits: refused
  // there before it starts, so that a caller is never told of a failure
  // that goes on to happen.
  if (std::this_thread::get_id() == core->main_thread) return std::unexpected(std::string(kNoWaitOnMain));
  auto state = s_;
  // Goes to call_on_main directly because on_window calls `done` as soon as its function returns,
  // while here on_cleared calls it when the removal has ended. The state is captured by value for
  // that reason.
  return call_on_main(*core, [state](std::function<void(Status)> done) {
    if (!state->alive || !state->webview) {
      done(std::unexpected(closed_text(state->label)));
      return;
    }
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(state->webview);
    if (!manager) {
      done(std::unexpected(std::string("the webview has no website data manager")));
      return;
    }
    // A timespan of 0 removes data of every age, not just recent data.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                      lend_to_glib(std::make_unique<ClearDone>(std::move(done))));
  });
}

// `fn` runs on the main thread while the caller waits. The pointer it gets is borrowed and must
// not be kept, as the webview goes with its window.
Status Window::with_webview(std::function<void(WebKitWebView*)> fn) {
  return on_window_void(s_, [&fn](WindowState& s) { fn(s.webview); });
}

Status Window::eval(const std::string& script) {
  return on_window_void(s_, [&script](WindowState& s) {
    // The length -1 means the script ends at its null byte. With no callback, the script's result
    // and any exception it throws are dropped; success means only that it was handed over.
    webkit_web_view_evaluate_javascript(s.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

Status Window::on_event(std::function<void(const WindowEvent&)> listener) {
  // Added on the main thread, where notify reads the list, so the list needs no lock. A listener
  // added during a notification hears the next event, not the current one.
  return on_window_void(s_, [&listener](WindowState& s) { s.listeners.push_back(std::move(listener)); });
}

Result<Json> Window::query(std::string_view what) {
  return on_window<Json>(s_, [what](WindowState& s) { return query_window(s, what); });
}

}  // namespace appshell
