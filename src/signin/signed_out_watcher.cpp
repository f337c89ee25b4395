#include "signin/signed_out_watcher.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "appshell/runtime.h"
#include "appshell/url.h"
#include "shared_signin/folder.h"
#include "shared_signin/log.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"

namespace {

constexpr auto kWatchInterval = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

WatchedView view_of(appshell::Window& window) {
  return WatchedView{
      [&window] { return window.clear_browsing_data(); },
      [&window](const std::string& address) { return window.navigate(address); },
      [&window] { return window.current_url(); },
  };
}

}  // namespace

bool check_signed_out_in(const std::filesystem::path& dir, const WatchedView& view, const std::string& start_address,
                         CheckTrigger trigger) {
  const int64_t stamp = signin::read_signed_out_at(dir);
  // Test and raise in one step: a check that lowered the value again (after
  // this program's own sign-out raised it) would report that sign-out as
  // one from elsewhere.
  if (signin::raise_seen_stamp(signin::last_seen_signed_out_at, stamp)) {
    if (trigger == CheckTrigger::Focus) signin::signin_log("focus check: a newer signed-out stamp");
    signin::signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)view.clear_browsing_data();
    if (auto start = url::parse(start_address)) return view.navigate(start->serialize()).has_value();
  }
  // Only whether the window still answers matters here.
  return view.current_url().has_value();
}

bool check_signed_out_elsewhere(appshell::Window& main_window, const std::string& start_address,
                                CheckTrigger trigger) {
  return check_signed_out_in(signin::signin_dir(), view_of(main_window), start_address, trigger);
}

void on_main_window_event(appshell::Window& main_window, const std::string& start_address,
                          const appshell::WindowEvent& event) {
  if (event.kind != appshell::WindowEvent::Kind::Focused || !event.focused) return;
  // This runs inside the focus signal. The check reads the disk and waits
  // for the main thread's answers (the clearing waits for WebKit), so it
  // runs on the blocking pool, and its window requests come back to the
  // main thread as idle callbacks.
  try {
    appshell::spawn_blocking_raw(
        [window = main_window, start = start_address]() mutable {
          (void)check_signed_out_elsewhere(window, start, CheckTrigger::Focus);
        },
        nullptr);
  } catch (...) {
    // No pool to take it: the watcher's next round checks instead.
  }
}

void signed_out_watch_loop(appshell::Window main_window, std::string start_address) {
  try {
    do {
      std::this_thread::sleep_for(kWatchInterval);
    } while (check_signed_out_elsewhere(main_window, start_address));
  } catch (...) {
    // Nothing may escape a thread's body; the watcher just stops.
  }
}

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
