// Download slots: a download in progress, streamed in base64 chunks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/base64.h"

struct PendingDownload {
  std::filesystem::path path;
  uint64_t total = 0;     // 0: the page gave no size
  uint64_t received = 0;
};

// A lock around an optional download. A fault that escapes while the lock is
// held poisons the slot for the rest of the process.
class DownloadSlot {
 public:
  std::mutex mutex;
  std::optional<PendingDownload> entry;
  bool poisoned = false;
};
struct KorvelSlot : DownloadSlot {};
struct UpdateSlot : DownloadSlot {};

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

// Shared by the Korvel and update commands; `folder` is "vesko-korvel" or "vesko-update".
std::expected<std::string, std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                                       std::optional<uint64_t> total, std::string_view folder);
// Gives `received` after the append, and the entry's total (for the update's progress event).
struct ChunkOutcome {
  uint64_t received = 0;
  uint64_t total = 0;
};
std::expected<ChunkOutcome, std::string> append_chunk(DownloadSlot& slot, std::string_view data);

std::expected<std::string, std::string> vesko_korvel_begin(KorvelSlot& slot, std::string_view filename,
                                                           std::optional<uint64_t> total);
std::expected<uint64_t, std::string> vesko_korvel_chunk(KorvelSlot& slot, std::string_view data);
std::expected<void, std::string> vesko_korvel_cancel(KorvelSlot& slot);
