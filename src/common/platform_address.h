// Which addresses belong to the platform: one predicate a rule, each named
// for the addresses it admits. Every host compared here comes from the URL
// parser (lower case, international names in their ASCII form).
//
// The other rules about the platform's addresses are data or page script:
// - which pages may call commands at all: the capability's page-address
//   patterns (config/capabilities/main.json, its host names filled in from
//   config/constants.h), matched by the shell's own URL patterns
//   (appshell/acl.h), which admit a port only when it is the pattern's;
// - which frames the desktop bridge answers: isTrustedOrigin in
//   bridge/desktop-bridge.js (the platform domain and its subdomains,
//   localhost and 127.0.0.1, any scheme and port);
// - which package addresses the Korvel bridge fetches: VESKO_ADDRESS in
//   bridge/korvel-bridge.js (https on the platform domain or a subdomain,
//   no port).
// Both scripts get the domain from config/constants.h when they are joined
// (bridge/join.cmake).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "appshell/url.h"

// The built-in panel address as the parser reads it, parsed anew on every
// call, so that no check keeps anything between calls.
std::expected<url::Url, std::string> parsed_panel_address();

// https pages on the panel host, the host of `panel` (the parsed built-in
// panel address), whatever their port, user information, path, query or
// fragment: the panel's own pages. The caller check, the window commands and
// the test of a start address given on the command line use it.
bool is_https_on_panel_host(const url::Url& address, const url::Url& panel);

// Addresses on `start_host`, the host of the start address, whatever their
// scheme, port or path: the pages whose geolocation, camera and microphone
// requests the main window allows.
bool is_on_start_address_host(const url::Url& address, std::string_view start_host);
