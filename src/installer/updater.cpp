// The self-updater: the panel streams a new installer into the update slot,
// follows its progress by event, then has it started, and the shell quits so
// that the installer can replace it.
#include "installer/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "appshell/unicode.h"
#include "common/caller_check.h"
#include "common/process.h"
#include "installer/slot_lock.h"

namespace {

constexpr const char* kProgressEvent = "vesko://update-progress";

// These commands write and run files; only the panel's own page may use them.
constexpr const char* kForeignCaller = "update: not the application's own page";

void emit_update_progress(appshell::App& app, uint64_t received, uint64_t total) {
  // Sent as written, so the members keep their order; a failure to send is not the chunk's.
  (void)app.emit_json_text(std::string(kProgressEvent), update_progress_json(received, total));
}

std::expected<void, std::string> start_update_installer(const std::filesystem::path& path) {
  const std::string name = text::ascii_lower(path.filename().native());
  const SpawnOptions quiet{.in = Stdio::Inherit, .out = Stdio::Null, .err = Stdio::Null};

  std::vector<std::string> argv;
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    argv = {path.native(), "/S", "/UPDATE", "/R"};
  } else if (name.ends_with(".appimage")) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) (void)::chmod(path.c_str(), 0755);
    argv = {path.native()};
  } else {
    argv = {"xdg-open", path.native()};
  }
  auto started = spawn_detached(argv, quiet);
  if (!started) return std::unexpected("Failed to start installer: " + started.error());
  return {};
}

// Gives the installer a moment to get going before the shell goes away.
void quit_after_installer_start(appshell::App app, std::chrono::nanoseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!app.exit(0)) {
    appshell::App::cleanup_before_exit();
    ::_exit(0);
  }
}

}  // namespace

int update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return static_cast<int>(std::min(percent, 100.0));
}

std::string update_progress_json(uint64_t received, uint64_t total) {
  std::string out;
  out.reserve(128);  // the longest payload is well under this
  char digits[24];
  auto number = [&](auto value) {
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  out += "{\"received\":";
  number(received);
  out += ",\"total\":";
  number(total);
  out += ",\"percent\":";
  number(update_percent(received, total));
  out += '}';
  return out;
}

std::expected<std::string, std::string> vesko_update_begin(appshell::Window& window, UpdateSlot& slot,
                                                           std::string_view filename, std::optional<uint64_t> total) {
  if (!is_main_panel_caller(window)) return std::unexpected(std::string(kForeignCaller));
  return begin_download(slot, filename, total, "vesko-update");
}

std::expected<uint64_t, std::string> vesko_update_chunk(appshell::Window& window, appshell::App& app,
                                                        UpdateSlot& slot, std::string_view data) {
  if (!is_main_panel_caller(window)) return std::unexpected(std::string(kForeignCaller));
  auto outcome = append_chunk(slot, data);  // the slot's lock is released again here
  if (!outcome) return std::unexpected(outcome.error());
  emit_update_progress(app, outcome->received, outcome->total);
  return outcome->received;
}

std::expected<std::string, std::string> vesko_update_install(appshell::Window& window, appshell::App& app,
                                                             UpdateSlot& slot) {
  if (!is_main_panel_caller(window)) return std::unexpected(std::string(kForeignCaller));

  // The entry stays in the slot: a failed check may be followed by more chunks.
  auto copy = with_slot_locked(slot, [](std::optional<PendingDownload>& entry)
                                         -> std::expected<PendingDownload, std::string> {
    if (!entry) return std::unexpected(std::string("no download in progress"));
    if (entry->failed) return std::unexpected(std::string(kDownloadFailed));
    return *entry;
  });
  if (!copy) return std::unexpected(copy.error());

  struct stat st {};
  if (::stat(copy->path.c_str(), &st) != 0 || st.st_size == 0 || static_cast<uint64_t>(st.st_size) != copy->received)
    return std::unexpected(std::string("incomplete download"));
  if (copy->total != 0 && copy->total != copy->received) return std::unexpected(std::string("size mismatch"));

  if (auto started = start_update_installer(copy->path); !started) return std::unexpected(started.error());

  try {
    std::thread(quit_after_installer_start, app, slot.quit_delay).detach();
  } catch (const std::system_error& e) {
    // Without the timer thread, end right away: the installer already runs and
    // must not find the old shell still in place.
    std::fprintf(stderr, "vesko_update_install: no quit thread (%s); exiting now\n", e.what());
    (void)app.exit(0);
  }
  return text::lossy_utf8(copy->path.native());
}
