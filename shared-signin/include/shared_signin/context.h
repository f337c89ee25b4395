// The sign-in context: built fresh for one task, dropped after it.
#pragma once

#include <chrono>
#include <filesystem>

#include "shared_signin/net.h"
#include "shared_signin/vault.h"

namespace signin {

inline constexpr std::chrono::nanoseconds kLockWait = std::chrono::seconds(3);

struct SharedSignin {
  VaultKey key;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_wait = kLockWait;
  HttpClient client;
};

// The folder from signin_dir, the vault key, 3 s and a new client.
SharedSignin make_shared_signin();
// The same with the given folder.
SharedSignin make_shared_signin(std::filesystem::path dir);

}  // namespace signin
