#include "shell/setup.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "appshell/glib_ptr.h"
#include "appshell/unicode.h"
#include "appshell/url.h"
#include "installer/download_slots.h"
#include "common/page_script.h"
#include "common/script_literal.h"
#include "signin/signin_glue.h"

namespace {

// Letter case is not compared: the start address test accepts "HTTPS://...",
// and such an address must still open the panel, not the placeholder page.
bool begins_with_http(std::string_view address) {
  return address.size() >= 4 && g_ascii_strncasecmp(address.data(), "http", 4) == 0;
}

gboolean permission_request_trampoline(WebKitWebView* webview, WebKitPermissionRequest* request, gpointer data) {
  return on_permission_request(webview, request, static_cast<PermissionHost*>(data));
}

}  // namespace

// ---- Boot language and the initialisation script ---------------------------

std::string boot_language() { return boot_language(process_env); }

std::string boot_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || !text::valid_utf8(*value)) continue;
    std::string_view language = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
    std::string lower = text::to_lower(language);
    if (lower.size() == 2) return lower;
  }
  return {};
}

std::string main_init_script(std::string_view start_url, std::string_view lang) {
  std::string script = "window.__QX_PANEL_URL=";
  script += quoted_literal(start_url);
  script += ";\nwindow.__QX_BOOT_LANG=";
  script += quoted_literal(lang);
  script += ";\n";
  script += page_script();
  return script;
}

std::expected<WindowContent, std::string> window_content(std::string_view window_address) {
  if (!begins_with_http(window_address)) return WindowContent{false, "index.html"};
  auto parsed = url::parse(window_address);
  if (!parsed) return std::unexpected(parsed.error());
  return WindowContent{true, parsed->serialize()};
}

// ---- The webview: media capture and the permission policy ------------------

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
  if (!page || !page->has_host()) return false;
  return data.host && *data.host == page->host;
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

// ---- The set-up step -------------------------------------------------------

appshell::Status setup_app(appshell::App& app, SetupCapture capture) {
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<KorvelSlot>());

  // The hand-off cuts its next value from the address as text, so it gets
  // the address as the webview reads it: a loose form that the parser accepts
  // ("https:///app.vesko.io/x") must lead back to its own page.
  std::string handoff_from = capture.start_url;
  if (auto parsed = url::parse(capture.start_url); parsed && begins_with_http(capture.start_url))
    handoff_from = parsed->serialize();
  const std::string window_address = signin_startup_address(handoff_from);
  auto content = window_content(window_address);
  if (!content) appshell::fatal("invalid start address", content.error());

  const std::string lang = boot_language();

  appshell::WindowOptions options;
  options.label = "main";
  options.title = capture.title;
  options.external = content->external;
  options.address = content->address;
  // A hand-off address carries a one-time ticket: a reload after a renderer
  // crash opens the start address in its place.
  if (auto start = window_content(capture.start_url); window_address != handoff_from && start && start->external)
    options.first_address_stand_in = start->address;
  options.inner_size = appshell::Size{1280, 800};
  options.min_inner_size = appshell::Size{480, 360};
  options.maximized = true;
  options.visible = true;
  options.init_scripts.push_back({main_init_script(capture.start_url, lang), true});
  options.drag_drop_handler = false;

  auto window = app.build_window(std::move(options));
  if (!window) return std::unexpected(window.error());

  (void)window->with_webview(enable_media_capture);

  if (begins_with_http(capture.start_url)) {
    std::optional<std::string> host;
    if (auto start = url::parse(capture.start_url); start && start->has_host()) host = start->host;
    (void)window->with_webview(
        [host = std::move(host)](WebKitWebView* webview) { attach_permission_handler(host, webview); });
  }

  if (signin_enabled()) start_signed_out_checks(*window, capture.start_url);
  return {};
}
