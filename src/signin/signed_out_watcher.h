// Signs the main window out when another program (or this one's plain
// forget) has ended the shared sign-in: on focus and every 1.5 s.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "appshell/app.h"

// What the check asks of the main window's webview.
struct WatchedView {
  std::function<appshell::Status()> clear_browsing_data;
  std::function<appshell::Status(const std::string&)> navigate;
  std::function<appshell::Result<std::string>()> current_url;
};

// Which trigger runs a check. A focus check that acts says so in a line of
// its own, so that its effect can be told from the watcher's.
enum class CheckTrigger { Watcher, Focus };

// The check against the stamp in `dir`: true while the view still answers.
bool check_signed_out_in(const std::filesystem::path& dir, const WatchedView& view, const std::string& start_address,
                         CheckTrigger trigger = CheckTrigger::Watcher);

// The same for the main window, with the sign-in folder resolved anew.
bool check_signed_out_elsewhere(appshell::Window& main_window, const std::string& start_address,
                                CheckTrigger trigger = CheckTrigger::Watcher);

// The main window's event listener: when the window gains the focus, starts
// a check on the blocking pool and returns at once.
void on_main_window_event(appshell::Window& main_window, const std::string& start_address,
                          const appshell::WindowEvent& event);

// The watcher thread's body; returns once the main window no longer answers.
void signed_out_watch_loop(appshell::Window main_window, std::string start_address);

// Both checks for the main window: the focus listener and the watcher
// thread, which is not joined.
void start_signed_out_checks(appshell::Window main_window, const std::string& start_address);
