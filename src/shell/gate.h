// Gate and ready commands: the panel's own page shows its window.
#pragma once

#include <expected>
#include <string>

#include "appshell/app.h"

std::expected<void, std::string> vesko_gate_open(appshell::Window& window);
std::expected<void, std::string> vesko_gate_show(appshell::Window& window);
std::expected<void, std::string> vesko_app_ready(appshell::Window& window);
