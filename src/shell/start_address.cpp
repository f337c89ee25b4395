#include "shell/start_address.h"

#include "appshell/url.h"
#include "config/constants.h"

std::string choose_start_address(std::optional<std::string_view> first_argument) {
  const std::string builtin(vesko::kPanelUrl);
  if (!first_argument) return builtin;
  auto panel = url::parse(builtin);
  auto candidate = url::parse(*first_argument);
  if (!panel || !candidate) return builtin;
  if (candidate->scheme != "https") return builtin;
  if (!candidate->has_host() || candidate->host != panel->host) return builtin;
  return std::string(*first_argument);
}
