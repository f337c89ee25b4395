// The shared record's entry in the desktop credential store (Secret Service).
// Calls block on the session bus; any thread may make them.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "shared_signin/record.h"

namespace signin {

struct VaultKey {
  std::string service;
  std::string user;
};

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
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const VaultKey& key);
// Creates the entry or replaces its secret with `json`.
std::expected<void, std::string> write_shared_record(const VaultKey& key, const std::string& json);
// Removes the entry; no entry counts as success.
std::expected<void, std::string> delete_shared_record(const VaultKey& key);

}  // namespace signin
