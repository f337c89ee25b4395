// The shared sign-in as the entry and the set-up step see it.
#pragma once

#include <string>

#include "appshell/app.h"

// The address the main window opens first: a ticket hand-off or the start address.
std::string signin_startup_address(const std::string& start_address);
bool signin_enabled();
// The focus check and the watcher thread.
void start_signed_out_checks(appshell::Window main_window, const std::string& start_address);
