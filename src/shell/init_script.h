// The main window's one initialisation script.
#pragma once

#include <string>
#include <string_view>

// The two page globals, then the page script.
std::string main_init_script(std::string_view start_url, std::string_view lang);
