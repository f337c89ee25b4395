// Read-only queries of a window's state, as JSON (main thread only).
#pragma once

#include <string_view>

#include "appshell/app.h"

namespace appshell {

// `what` is a window query name ("inner_size", "is_maximized", ...).
Result<Json> query_window(WindowState& state, std::string_view what);

// The monitors of the display: {name, position, size, scaleFactor, workArea}.
Json all_monitors();
Json primary_monitor();
Json monitor_at(int x, int y);
Json cursor_position();

}  // namespace appshell
