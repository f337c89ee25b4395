// Download slots: a download in progress, streamed in base64 chunks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/base64.h"

// The page that calls a download command: one page load in one webview
// (caller_page.h makes one from the calling window). A download belongs to the
// page that began it: only that page feeds, cancels or installs it.
struct CallerPage {
  uint64_t page = 0;            // appshell::Window::page() of the caller
  std::function<bool()> shown;  // whether that page is still shown; empty: always
  bool showing() const { return !shown || shown(); }
};

struct PendingDownload {
  std::filesystem::path path;
  uint64_t total = 0;     // 0: the page gave no size
  uint64_t received = 0;
  CallerPage owner;
  // A chunk failed after the entry was made: bytes are missing that no size
  // check can see (a chunk that wrote nothing leaves size and count alike).
  bool failed = false;
};

// A lock around an optional download. A fault that escapes while the lock is
// held poisons the slot for the rest of the process.
class DownloadSlot {
 public:
  std::mutex mutex;
  std::optional<PendingDownload> entry;
  bool poisoned = false;
  // The pages whose install of a download of this slot is still running.
  std::multiset<uint64_t> installing;
};
struct KorvelSlot : DownloadSlot {};
// How long the shell stays after starting an update installer, so that the
// installer gets going first.
inline constexpr std::chrono::nanoseconds kUpdateQuitDelay{900'000'000};
struct UpdateSlot : DownloadSlot {
  std::chrono::nanoseconds quit_delay = kUpdateQuitDelay;
};

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

inline constexpr const char* kAnotherInstall = "another install is in progress";
inline constexpr const char* kNotRegularFile = "the download file is not a regular file";
// The install of a download that a chunk failed to write.
inline constexpr const char* kDownloadFailed = "a chunk of the download failed";

// Shared by the Korvel and update commands; `folder` is "vesko-korvel" or
// "vesko-update". A begin from another page than the one whose download is
// open, or whose install of this slot runs, answers kAnotherInstall and
// changes nothing. (The update commands all come from the one panel page and
// pass no caller.)
std::expected<std::string, std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                                       std::optional<uint64_t> total, std::string_view folder,
                                                       const CallerPage& caller = {});
// Gives `received` after the append, and the entry's total (for the update's progress event).
struct ChunkOutcome {
  uint64_t received = 0;
  uint64_t total = 0;
};
// Another page's open download counts as none. A chunk that fails on the file
// (not one that fails to decode) marks the download failed.
std::expected<ChunkOutcome, std::string> append_chunk(DownloadSlot& slot, std::string_view data,
                                                      const CallerPage& caller = {});

std::expected<std::string, std::string> vesko_korvel_begin(KorvelSlot& slot, std::string_view filename,
                                                           std::optional<uint64_t> total, const CallerPage& caller);
std::expected<uint64_t, std::string> vesko_korvel_chunk(KorvelSlot& slot, std::string_view data,
                                                        const CallerPage& caller);
// Drops the caller's own open download; another page's is left alone.
std::expected<void, std::string> vesko_korvel_cancel(KorvelSlot& slot, const CallerPage& caller);
