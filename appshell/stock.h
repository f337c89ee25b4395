// The shell's stock command sets, one function per set; each answers a call
// whose key is "<set>.<command>".
#pragma once

#include <string_view>

#include "appshell/app.h"

namespace appshell {

Result<Json> event_command(std::string_view command, Invoke& call);
Result<Json> app_command(std::string_view command, Invoke& call);
// `identifier` names the application folders ("app_config", ...).
Result<Json> path_command(std::string_view command, const Json& args, const std::string& identifier);
Result<Json> webview_command(std::string_view command, Invoke& call);
Result<Json> window_command(std::string_view command, Invoke& call);

inline constexpr const char* kShellVersion = "1.0.0";

}  // namespace appshell
