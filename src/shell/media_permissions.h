// The main window's webview: WebRTC and media streams on, and the policy for
// its geolocation, camera and microphone requests.
#pragma once

#include <optional>
#include <string>

#include "appshell/app.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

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
