// The platform's names, compiled in from this one place. Nothing at run time
// (no environment variable, no switch) changes them.
#pragma once

#include <string_view>

namespace vesko {

inline constexpr std::string_view kPlatformDomain = "vesko.io";
inline constexpr std::string_view kPlatformHost = "app.vesko.io";
inline constexpr std::string_view kServiceHost = "api.vesko.io";
inline constexpr std::string_view kPanelUrl = "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9";
inline constexpr std::string_view kPlatformBaseUrl = "https://app.vesko.io";
inline constexpr std::string_view kVaultService = "io.vesko.desktop.signin";
inline constexpr std::string_view kVaultUser = "shared";
inline constexpr std::string_view kExecutable = "vesko-sleep";

}  // namespace vesko
