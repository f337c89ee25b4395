// Running code under a download slot's lock, with poisoning: a fault that
// escapes while the lock is held marks the slot poisoned for good, and every
// later use of that slot answers "state poisoned".
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "installer/download_slots.h"

inline constexpr const char* kStatePoisoned = "state poisoned";

// `body` gets the slot's entry and gives a std::expected<T, std::string>.
template <class Body>
auto with_slot_locked(DownloadSlot& slot, Body&& body) -> std::invoke_result_t<Body, std::optional<PendingDownload>&> {
  std::unique_lock lock(slot.mutex);
  if (slot.poisoned) return std::unexpected(std::string(kStatePoisoned));
  try {
    return std::forward<Body>(body)(slot.entry);
  } catch (...) {
    slot.poisoned = true;
    throw;
  }
}
