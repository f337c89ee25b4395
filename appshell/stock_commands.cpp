// Routing of the stock command keys "<set>.<command>" to their sets, and the
// application, resources, webview and window-query sets.
#include "appshell/core.h"
#include "appshell/stock.h"
#include "appshell/window_query.h"

namespace appshell {

namespace {

// A raw body yields a shared empty object, so lookups simply find nothing. Otherwise the reference
// points into `call` and must not outlive it.
const Json& json_args(const Invoke& call) {
  static const Json empty = Json::object();
  if (call.raw_body()) return empty;
  return std::get<Json>(call.body);
}

// The window a query is about: {"label": ...} names one, else the caller's.
Result<Window> target_window(Invoke& call) {
  const Json& args = json_args(call);
  if (args.is_object()) {
    auto it = args.find("label");
    // A label that is not text is passed over and the caller's own window is used; a text label
    // that names no window is an error instead.
    if (it != args.end() && it->is_string()) {
      auto window = call.app->window(it->get<std::string>());
      if (!window) return std::unexpected("window not found: " + it->get<std::string>());
      return *window;
    }
  }
  return call.window;
}

Result<Json> resources_command(std::string_view command, Invoke& call) {
  if (command != "close") return std::unexpected("Command resources." + std::string(command) + " not found");
  // The shell hands out no resources (images are not supported), so no id is valid.
  const Json& args = json_args(call);
  // dump() keeps the JSON form: 7 gives "resource id 7 is invalid", the text "a" keeps its quotes,
  // and a missing rid reads as null.
  std::string rid = args.is_object() && args.contains("rid") ? args["rid"].dump() : "null";
  return std::unexpected("resource id " + rid + " is invalid");
}

}  // namespace

// A null Json is a successful answer without a value, unlike the error at the end. "version" comes
// from the program's context, "shell_version" from the shell's own constant.
Result<Json> app_command(std::string_view command, Invoke& call) {
  const Context& context = call.app->context();
  if (command == "name") return Json(context.product_name);
  if (command == "version") return Json(context.version);
  if (command == "identifier") return Json(context.identifier);
  if (command == "shell_version") return Json(kShellVersion);
  if (command == "bundle_type") return Json();  // not packaged by the shell
  if (command == "supports_multiple_windows") return Json(true);
  // The desktop sends no application events here; listeners are accepted.
  if (command == "register_listener" || command == "remove_listener") return Json();
  return std::unexpected("Command app." + std::string(command) + " not found");
}

Result<Json> webview_command(std::string_view command, Invoke& call) {
  if (command == "get_all_webviews") {
    Json out = Json::array();
    for (auto& window : call.app->windows())
      out.push_back(Json{{"label", window.label()}, {"windowLabel", window.label()}});
    return out;
  }
  // Comes before the command is checked, so an unknown command with a bad label reports the
  // window.
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  // Each window holds exactly one webview, filling it.
  if (command == "webview_position") return Json{{"x", 0}, {"y", 0}};
  if (command == "webview_size") return window->query("inner_size");
  if (command == "internal_toggle_devtools") {
    auto status = window->with_webview([](WebKitWebView* webview) {
      WebKitSettings* settings = webkit_web_view_get_settings(webview);
      // WebKit offers its inspector only with developer extras on. The setting stays on after the
      // inspector is closed again.
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview);
      // An open inspector may be docked in the window or shown in a view of its own; either one
      // makes this call close it.
      if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
      else
        webkit_web_inspector_show(inspector);
    });
    if (!status) return std::unexpected(status.error());
    return Json();
  }
  return std::unexpected("Command webview." + std::string(command) + " not found");
}

Result<Json> window_command(std::string_view command, Invoke& call) {
  if (command == "get_all_windows") {
    Json out = Json::array();
    for (auto& window : call.app->windows()) out.push_back(window.label());
    return out;
  }
  // These describe the desktop and not one window, so they are answered before target_window and
  // ignore a label.
  if (command == "available_monitors") return all_monitors();
  if (command == "primary_monitor") return primary_monitor();
  if (command == "cursor_position") return cursor_position();
  if (command == "monitor_from_point") {
    const Json& args = json_args(call);
    // Presence is tested before the type because operator[] on a const Json must not be given an
    // absent key.
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number())
      return std::unexpected(std::string("monitor_from_point needs the numbers x and y"));
    return monitor_at(static_cast<int>(args["x"].get<double>()), static_cast<int>(args["y"].get<double>()));
  }
  if (command == "activity_name" || command == "scene_identifier")
    return std::unexpected("window." + std::string(command) + " is not available on this platform");

  // Apart from the toggle below, only names listed here reach the window's query(), so a new query
  // must be added here before a page can call it.
  static constexpr std::string_view kQueries[] = {
      "inner_position", "inner_size",   "outer_position", "outer_size",    "current_monitor", "is_focused",
      "is_maximized",   "is_minimized", "is_visible",     "is_resizable",  "is_decorated",    "is_closable",
      "is_enabled",     "is_fullscreen", "is_always_on_top", "is_maximizable", "is_minimizable", "scale_factor",
      "theme",          "title"};
  std::string_view query;
  for (auto q : kQueries)
    if (q == command) query = q;
  // The page's name for it differs from the query's: "toggle_maximize" sent by a page is not in
  // the list and is refused.
  if (command == "internal_toggle_maximize") query = "toggle_maximize";
  if (query.empty()) return std::unexpected("Command window." + std::string(command) + " not found");
  auto window = target_window(call);
  if (!window) return std::unexpected(window.error());
  return window->query(query);
}

void handle_stock_command(Invoke& call) {
  const std::string& key = call.name;
  // Splits at the first dot: "window.title" gives "window" and "title". Without a dot, find
  // returns npos; the set is then the whole key and npos + 1 wraps to 0, so the command is the
  // whole key too: "app" ends as "Command app.app not found".
  const size_t dot = key.find('.');
  const std::string_view set = std::string_view(key).substr(0, dot);
  const std::string_view command = std::string_view(key).substr(dot + 1);

  // Stands when no set below matches. The views `set` and `command` point into call.name, which
  // must stay unchanged until the command has run.
  Result<Json> result = std::unexpected("Command " + key + " not found");
  if (set == "event") result = event_command(command, call);
  else if (set == "app") result = app_command(command, call);
  else if (set == "path") result = path_command(command, json_args(call), call.app->context().identifier);
  else if (set == "resources") result = resources_command(command, call);
  else if (set == "webview") result = webview_command(command, call);
  else if (set == "window") result = window_command(command, call);
  else if (set == "image") result = std::unexpected(std::string("images are not supported"));
  else if (set == "menu") result = std::unexpected(std::string("menus are not supported"));
  else if (set == "tray") result = std::unexpected(std::string("tray icons are not supported"));

  if (result) call.answer.resolve(std::move(*result));
  else call.answer.reject(std::move(result.error()));
}

}  // namespace appshell
