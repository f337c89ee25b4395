/*
 * Turns the JSON texts compiled into the program into parsed values and hands out the page and
 * icon as plain views. Each JSON accessor parses anew on every call and keeps no state, and text
 * that does not parse comes back as an error naming it. The capability text alone has its host
 * placeholders filled in before parsing.
 */
#include "config/embedded.h"

#include <array>
#include <utility>

#include "config/constants.h"

namespace vesko::config {
namespace files {
// Without extern, each const here would define an empty view private to this file.
extern const std::string_view app_json, permissions_json, capability_main_json, placeholder_page, window_icon_rgba;
extern const std::string_view stock_core_json, stock_app_json, stock_event_json, stock_image_json, stock_menu_json,
    stock_path_json, stock_resources_json, stock_tray_json, stock_webview_json, stock_window_json;
}  // namespace files

namespace {

std::expected<nlohmann::json, std::string> parse(std::string_view name, std::string_view text) {
  // The false turns exceptions off, so malformed text yields a discarded value, tested next.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected("embedded " + std::string(name) + " is not valid JSON");
  return j;
}

// Host names live only in constants.h; the data names them by placeholder.
std::string fill_in_hosts(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kNames{{
      {"{platform_host}", kPlatformHost},
      {"{service_host}", kServiceHost},
      {"{platform_domain}", kPlatformDomain},
  }};
  std::string out(text);
  for (const auto& [placeholder, value] : kNames) {
    // The search resumes behind the inserted value: "{service_host}" found at 10 becomes 12
    // characters, so it goes on at 22.
    for (size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

}  // namespace

std::expected<nlohmann::json, std::string> app_settings() { return parse("app.json", files::app_json); }

std::expected<nlohmann::json, std::string> manifests() {
  // "__app__" is the key of the application's own manifest, whose commands
  // keep their bare names; the others are the shell's stock sets.
  const std::array<std::pair<std::string_view, std::string_view>, 11> entries{{
      {"__app__", files::permissions_json},
      {"core", files::stock_core_json},
      {"app", files::stock_app_json},
      {"event", files::stock_event_json},
      {"image", files::stock_image_json},
      {"menu", files::stock_menu_json},
      {"path", files::stock_path_json},
      {"resources", files::stock_resources_json},
      {"tray", files::stock_tray_json},
      {"webview", files::stock_webview_json},
      {"window", files::stock_window_json},
  }};
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, text] : entries) {
    auto j = parse("manifest " + std::string(key), text);
    // The first manifest that fails ends the call; no partial object is returned.
    if (!j) return j;
    out[std::string(key)] = std::move(*j);
  }
  return out;
}

std::expected<nlohmann::json, std::string> capabilities() {
  // The filled-in string is a temporary that lives until parse returns, which is long enough
  // because the JSON value owns its strings.
  auto main = parse("capability", fill_in_hosts(files::capability_main_json));
  if (!main) return main;
  return nlohmann::json::array({std::move(*main)});
}

std::string_view placeholder_page() { return files::placeholder_page; }
std::string_view window_icon_rgba() { return files::window_icon_rgba; }

}  // namespace vesko::config
