#include "shell/setup.h"

#include <memory>
#include <optional>
#include <utility>

#include "appshell/url.h"
#include "installer/download_slots.h"
#include "shared_signin/startup.h"
#include "shell/boot_language.h"
#include "shell/init_script.h"
#include "shell/media_permissions.h"
#include "shell/window_content.h"
#include "signin/signed_out_watcher.h"

appshell::Status setup_app(appshell::App& app, SetupCapture capture) {
  app.manage(std::make_shared<UpdateSlot>());
  app.manage(std::make_shared<KorvelSlot>());

  // The hand-off cuts its next value from the address as text, so it gets
  // the address as the webview reads it: a loose form that the parser accepts
  // ("https:///app.vesko.io/x") must lead back to its own page.
  std::string handoff_from = capture.start_url;
  if (auto parsed = url::parse(capture.start_url); parsed && begins_with_http(capture.start_url))
    handoff_from = parsed->serialize();
  const std::string window_address = signin::startup_handoff(handoff_from);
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

  if (signin::shared_signin_enabled()) start_signed_out_checks(*window, capture.start_url);
  return {};
}
