/*
 * Assembles the sign-in context by value; the overload without a folder resolves one, then
 * delegates to the other.
 */
#include "shared_signin/context.h"

#include "shared_signin/folder.h"

namespace signin {

SharedSignin make_shared_signin(std::filesystem::path dir) {
  VaultKey key = vault_key();
  return SharedSignin{std::move(key), std::move(dir), kLockWait, signin_http_client()};
}

SharedSignin make_shared_signin() { return make_shared_signin(signin_dir()); }

}  // namespace signin
