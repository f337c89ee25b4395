#include "shell/media_permissions.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "appshell/glib_ptr.h"
#include "appshell/url.h"
#include "common/platform_address.h"

namespace {

gboolean permission_request_trampoline(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  return on_permission_request(webview, request, static_cast<PermissionHost*>(data));
}

}  // namespace

void enable_media_capture(WebKitWebView* webview) {
  if (webview == nullptr) return;
  auto view = appshell::GRef<WebKitWebView>::ref(webview);
  auto settings = appshell::GRef<WebKitSettings>::ref(webkit_web_view_get_settings(view.get()));
  if (settings.get() == nullptr) return;
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
}

void attach_permission_handler(std::optional<std::string> host, WebKitWebView* webview) {
  if (webview == nullptr) return;
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(permission_request_trampoline),
                        appshell::lend_to_glib(std::make_unique<PermissionHost>(std::move(host))),
                        appshell::free_closure_data<PermissionHost>, static_cast<GConnectFlags>(0));
}

bool permission_host_matches(const PermissionHost& data, const char* page_address) {
  if (page_address == nullptr) return false;
  auto page = url::parse(page_address);
  if (!page) return false;
  return data.host && is_on_start_address_host(*page, *data.host);
}

int on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request, PermissionHost* data) {
  bool allow = false;
  try {
    if (data != nullptr && permission_host_matches(*data, webkit_web_view_get_uri(webview))) {
      GType kind = G_OBJECT_TYPE(request);
      allow = g_type_is_a(kind, webkit_geolocation_permission_request_get_type()) ||
              g_type_is_a(kind, webkit_user_media_permission_request_get_type());
    }
  } catch (...) {
    allow = false;
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}
