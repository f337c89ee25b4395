// The set-up step: application state, the main window and its webview.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/app.h"
#include "shell/title.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

// What the entry hands to the set-up step.
struct SetupCapture {
  std::string title;
  std::string start_url;
};

// Runs once on the main thread before any window exists; fails with the
// shell's error when the main window cannot be built.
appshell::Status setup_app(appshell::App& app, SetupCapture capture);

// Two lower-case letters from LC_ALL, LC_MESSAGES or LANG, or "".
std::string boot_language();
std::string boot_language(const EnvLookup& env);

// The main window's one initialisation script: the two page globals, then
// the page script.
std::string main_init_script(std::string_view start_url, std::string_view lang);

// What the main window opens: an external address ("http..."), or the local
// placeholder page. An "http" address that does not parse gives the
// parser's reason.
struct WindowContent {
  bool external = false;
  std::string address;
};
std::expected<WindowContent, std::string> window_content(std::string_view window_address);

// The data kept by the permission handler of the main window's webview.
struct PermissionHost {
  std::optional<std::string> host;
};

void enable_media_capture(WebKitWebView* webview);
void attach_permission_handler(std::optional<std::string> host, WebKitWebView* webview);
int on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, PermissionHost* data);

// Whether a page at `page_address` is on the captured host (scheme and port
// play no part). Absent addresses, addresses that do not parse or have no
// host, and a missing captured host give false.
bool permission_host_matches(const PermissionHost& data, const char* page_address);
