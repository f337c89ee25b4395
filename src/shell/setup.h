// The set-up step: application state, the main window and its webview.
#pragma once

#include <string>

#include "appshell/app.h"

// What the entry hands to the set-up step.
struct SetupCapture {
  std::string title;
  std::string start_url;
};

// Runs once on the main thread before any window exists; fails with the
// shell's error when the main window cannot be built.
appshell::Status setup_app(appshell::App& app, SetupCapture capture);
