#include "common/platform_address.h"

#include "config/constants.h"

std::expected<url::Url, std::string> parsed_panel_address() { return url::parse(vesko::kPanelUrl); }

bool is_https_on_panel_host(const url::Url& address, const url::Url& panel) {
  return address.scheme == "https" && address.has_host() && address.host == panel.host;
}

bool is_on_start_address_host(const url::Url& address, std::string_view start_host) {
  return address.has_host() && address.host == start_host;
}
