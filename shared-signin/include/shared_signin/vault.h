// The shared record's entry in the desktop credential store (Secret Service).
// Calls block on the session bus; any thread may make them.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "shared_signin/record.h"

namespace signin {

struct VaultKey {
  std::string service;
  std::string user;
};

// Every call to the store (connecting, searching, reading, writing,
// deleting) gets this long; a store that takes longer counts as unreachable
// and the operation fails with an error text.
inline constexpr std::chrono::seconds kStoreCallTimeout{5};

// Whether an operation may ask the user to unlock the store. Never: a locked
// entry or collection is an error, and no prompt appears (reading for a
// report, and anything on a path that must not wait for a person). Allowed:
// the store may show its unlock prompt, and the wait for the user's answer
// is not cut off; call it only where a long wait holds nobody up.
enum class StorePrompt { Never, Allowed };

// io.vesko.desktop.signin / shared
VaultKey vault_key();

// A handle on the entry named by a key. Opening reads nothing, and the entry
// need not exist.
struct VaultEntry {
  std::string service;
  std::string user;
};
std::expected<VaultEntry, std::string> open_vault_entry(const VaultKey& key);

// A record, no record (none stored, or unreadable, or out of limits), or the
// store's error text.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(
    const VaultKey& key, StorePrompt prompt = StorePrompt::Never);
// Creates the entry or replaces its secret with `json`.
std::expected<void, std::string> write_shared_record(const VaultKey& key, const std::string& json,
                                                     StorePrompt prompt = StorePrompt::Never);
// Removes every matching entry; no entry counts as success, one that stays
// locked is an error.
std::expected<void, std::string> delete_shared_record(const VaultKey& key, StorePrompt prompt = StorePrompt::Never);

}  // namespace signin
