// Window commands: the calling window, further panel windows, further instances.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/app.h"

// Tasks: called on a worker thread.
std::expected<void, std::string> vesko_window_ctl(appshell::Window& window, const std::string& op,
                                                  std::optional<double> width, std::optional<double> height);
std::expected<void, std::string> vesko_open_window(appshell::App& app, const std::string& url,
                                                   std::optional<double> width, std::optional<double> height,
                                                   const std::optional<std::string>& label,
                                                   const std::optional<std::string>& title);
// Runs at once on the main thread.
std::expected<void, std::string> vesko_open_app_window(const std::string& url);

// The pieces, for tests.
std::string clean_window_label(const std::optional<std::string>& label);
appshell::Size size_op_bounds(std::optional<double> width, std::optional<double> height);
appshell::Size new_window_bounds(std::optional<double> width, std::optional<double> height);
