// Whether a call comes from the panel's own page in the main window.
#pragma once

#include "appshell/app.h"

bool is_main_panel_caller(appshell::Window& window);
