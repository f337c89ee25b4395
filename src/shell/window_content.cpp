#include "shell/window_content.h"

#include <glib.h>

#include "appshell/url.h"

// Letter case is not compared: the start address test accepts "HTTPS://...",
// and such an address must still open the panel, not the placeholder page.
bool begins_with_http(std::string_view address) {
  return address.size() >= 4 && g_ascii_strncasecmp(address.data(), "http", 4) == 0;
}

std::expected<WindowContent, std::string> window_content(std::string_view window_address) {
  if (!begins_with_http(window_address)) return WindowContent{false, "index.html"};
  auto parsed = url::parse(window_address);
  if (!parsed) return std::unexpected(parsed.error());
  return WindowContent{true, parsed->serialize()};
}
