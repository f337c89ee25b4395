#include "shell/gate.h"

#include "common/caller_check.h"

std::expected<void, std::string> vesko_gate_open(appshell::Window& window) {
  if (!is_main_panel_caller(window)) return std::unexpected(std::string("gate: not the application's own page"));
  return window.show();
}

std::expected<void, std::string> vesko_gate_show(appshell::Window& window) { return vesko_gate_open(window); }

std::expected<void, std::string> vesko_app_ready(appshell::Window& window) {
  if (!is_main_panel_caller(window)) return std::unexpected(std::string("ready: not the application's own page"));
  return {};
}
