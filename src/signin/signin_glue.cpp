#include "signin/signin_glue.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "shared_signin/startup.h"
#include "signin/signed_out_watcher.h"

std::string signin_startup_address(const std::string& start_address) { return signin::startup_handoff(start_address); }

bool signin_enabled() { return signin::shared_signin_enabled(); }

void start_signed_out_checks(appshell::Window main_window, const std::string& start_address) {
  // The listener lives inside the window it watches: it keeps a weak handle,
  // so it does not keep the closed window alive.
  std::weak_ptr<appshell::WindowState> weak = main_window.state();
  auto focus_listener = [weak, start = start_address](const appshell::WindowEvent& event) {
    try {
      auto state = weak.lock();
      if (!state) return;
      appshell::Window window(std::move(state));
      on_main_window_event(window, start, event);
    } catch (...) {
      // Nothing may escape into the window's event dispatch.
    }
  };
  (void)main_window.on_event(std::move(focus_listener));

  try {
    std::thread(signed_out_watch_loop, std::move(main_window), start_address).detach();
  } catch (const std::system_error& e) {
    appshell::fatal("unable to start the signed-out watcher", e.what());
  }
}
