/*
 * Each failed test falls back to the built-in address; an accepted argument is returned as typed,
 * not in the parser's serialized form, so callers must normalise it.
 */
#include "shell/start_address.h"

#include "appshell/url.h"
#include "common/platform_address.h"
#include "config/constants.h"

std::string choose_start_address(std::optional<std::string_view> first_argument) {
  const std::string builtin(vesko::kPanelUrl);
  if (!first_argument) return builtin;
  auto panel = parsed_panel_address();
  auto candidate = url::parse(*first_argument);
  if (!panel || !candidate) return builtin;
  if (!is_https_on_panel_host(*candidate, *panel)) return builtin;
  return std::string(*first_argument);
}
