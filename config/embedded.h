// The configuration compiled into the binary, ready for use.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace vesko::config {

// The application settings (identity, build, application, package).
std::expected<nlohmann::json, std::string> app_settings();
// Every permission manifest, keyed as the permission tables expect: the
// application's own manifest and the shell's stock sets.
std::expected<nlohmann::json, std::string> manifests();
// The capabilities, with the platform's host names filled in from
// config/constants.h.
std::expected<nlohmann::json, std::string> capabilities();

// The placeholder page served as "/index.html".
std::string_view placeholder_page();
// The default window icon: 32x32 pixels, RGBA, rows from the top.
std::string_view window_icon_rgba();

}  // namespace vesko::config
