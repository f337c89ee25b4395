// Events between the pages and the application: the stock event commands
// and the delivery of an event into the windows that listen for it.
#include "appshell/core.h"
#include "appshell/stock.h"

namespace appshell {

namespace {

// Letters and digits are judged by ASCII alone, whatever the locale, so a UTF-8 name such as "é"
// fails at its first byte. Empty text needs its own test, since the loop would let it through.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_' || c == '.')) return false;
  return true;
}

Result<std::string> event_name(const Json& args) {
  auto it = args.find("event");
  if (it == args.end() || !it->is_string()) return std::unexpected(std::string("missing event name"));
  std::string name = it->get<std::string>();
  if (!valid_event_name(name))
    return std::unexpected(
        std::string("invalid event name: only letters, digits, '-', '/', ':', '_' and '.' are allowed"));
  return name;
}

Result<uint64_t> listener_id(const Json& args, const char* key) {
  auto it = args.find(key);
  // Wants a JSON number held as unsigned: 7 passes, while -1, 7.0 and "7" get the same error as an
  // absent key.
  if (it == args.end() || !it->is_number_unsigned()) return std::unexpected(std::string("missing listener id"));
  return it->get<uint64_t>();
}

// One script serves the whole window, however many ids listen. The name is made a JSON string
// here, but payload_json goes into the script as it stands, so callers must pass finished JSON
// text, as payload_text makes it.
void deliver_to(WindowState& state, const std::string& name, const std::string& payload_json) {
  auto it = state.event_listeners.find(name);
  if (it == state.event_listeners.end() || it->second.empty() || !state.webview) return;
  std::string script = "window.__VESKO_SHELL_INTERNALS__.deliver(" + json_text(Json(name)) + "," + payload_json + ");";
  webkit_web_view_evaluate_javascript(state.webview, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void forget_event_listeners(WindowState& state) { state.event_listeners.clear(); }

std::string payload_text(const Json& payload) { return payload.dump(-1, ' ', true, Json::error_handler_t::replace); }

void deliver_event(AppCore& core, const std::string* target, const std::string& name, const std::string& payload_json) {
  std::vector<std::shared_ptr<WindowState>> windows;
  {
    // The lock covers only the copying of the pointers. The copies keep the window states in being
    // while the scripts are sent without it, and `alive` is checked only then because a window may
    // close in between.
    std::lock_guard lock(core.mutex);
    for (auto& [label, state] : core.windows)
      if (!target || label == *target) windows.push_back(state);
  }
  for (auto& state : windows)
    if (state->alive) deliver_to(*state, name, payload_json);
}

Result<Json> event_command(std::string_view command, Invoke& call) {
  if (call.raw_body()) return std::unexpected(std::string("event commands take JSON arguments"));
  const Json& args = std::get<Json>(call.body);
  if (!args.is_object()) return std::unexpected(std::string("event commands take an object of arguments"));
  auto name = event_name(args);
  if (!name) return std::unexpected(name.error());
  auto& state = *call.window.state();
  auto& core = *call.app->core();

  if (command == "listen") {
    auto id = listener_id(args, "handler");
    if (!id) return std::unexpected(id.error());
    state.event_listeners[*name].insert(*id);
    return Json(*id);
  }
  if (command == "unlisten") {
    auto id = listener_id(args, "eventId");
    if (!id) return std::unexpected(id.error());
    auto it = state.event_listeners.find(*name);
    if (it != state.event_listeners.end()) {
      it->second.erase(*id);
      // The name goes with its last id, so no empty entries pile up. An unknown name or id is no
      // error and also answers null.
      if (it->second.empty()) state.event_listeners.erase(it);
    }
    return Json();
  }
  Json payload = args.contains("payload") ? args["payload"] : Json();
  if (command == "emit") {
    deliver_event(core, nullptr, *name, payload_text(payload));
    return Json();
  }
  if (command == "emit_to") {
    auto it = args.find("target");
    std::string target;
    if (it != args.end() && it->is_string()) target = it->get<std::string>();
    else if (it != args.end() && it->is_object() && it->contains("label") && (*it)["label"].is_string())
      target = (*it)["label"].get<std::string>();
    else return std::unexpected(std::string("missing event target"));
    // A label that no window bears is no error: nothing is delivered and the caller still gets
    // null.
    deliver_event(core, &target, *name, payload_text(payload));
    return Json();
  }
  return std::unexpected("Command event." + std::string(command) + " not found");
}

}  // namespace appshell
