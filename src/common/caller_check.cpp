#include "common/caller_check.h"

#include "appshell/url.h"
#include "config/constants.h"

bool is_main_panel_caller(appshell::Window& window) {
  // Parsed afresh on every call: the check keeps nothing between calls.
  auto panel = url::parse(vesko::kPanelUrl);
  if (!panel) return false;

  auto address = window.current_url();
  if (!address) return false;
  auto page = url::parse(*address);
  if (!page) return false;

  if (page->scheme != "https") return false;
  if (page->host != panel->host) return false;
  return window.label() == "main";
}
