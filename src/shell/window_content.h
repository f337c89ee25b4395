// What the main window opens: an external address or the local placeholder
// page.
#pragma once

#include <expected>
#include <string>
#include <string_view>

// Whether `address` begins with "http", in any letter case.
bool begins_with_http(std::string_view address);

// An external address ("http..."), or the local placeholder page. An "http"
// address that does not parse gives the parser's reason.
struct WindowContent {
  bool external = false;
  std::string address;
};
std::expected<WindowContent, std::string> window_content(std::string_view window_address);
