#include "common/caller_check.h"

#include "appshell/url.h"
#include "common/platform_address.h"

bool is_main_panel_caller(appshell::Window& window) {
  auto panel = parsed_panel_address();
  if (!panel) return false;

  auto address = window.current_url();
  if (!address) return false;
  auto page = url::parse(*address);
  if (!page) return false;

  if (!is_https_on_panel_host(*page, *panel)) return false;
  return window.label() == "main";
}
