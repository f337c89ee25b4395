#include "shared_signin/signout.h"

#include "shared_signin/lock.h"
#include "shared_signin/record.h"
#include "shared_signin/stamp.h"

namespace signin {

std::string SigninError::to_string() const {
  switch (kind) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Message: return message;
  }
  return message;
}

std::expected<SignedOut, SigninError> sign_out_shared(SharedSignin& signin, std::atomic<int64_t>* seen) {
  auto outcome = acquire_device_lock(signin.dir, signin.lock_wait);
  if (!std::holds_alternative<DeviceLock>(outcome)) return std::unexpected(SigninError::busy());
  DeviceLock lock = std::move(std::get<DeviceLock>(outcome));

  // Signing out must read and delete the secret: the store may ask the user
  // to unlock it, and the wait for the answer is not cut short.
  auto record = read_shared_record(signin.key, StorePrompt::Allowed);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (*record) request_logout(signin.client, (*record)->refresh_token);

  // Another program may have broken the lock during the request; then it
  // owns the entry and the stamp now.
  if (!lock.still_ours()) return std::unexpected(SigninError::busy());
  // A stored text that failed validation is removed here too.
  if (!delete_shared_record(signin.key, StorePrompt::Allowed)) return std::unexpected(SigninError::no_vault());

  std::error_code ec;
  std::filesystem::create_directories(signin.dir, ec);
  SignedOut done{record->has_value(), std::nullopt};
  if (auto stamp = advance_signed_out_at(signin.dir, seen, &lock); !stamp) {
    if (!lock.still_ours()) return std::unexpected(SigninError::busy());
    done.stamp_error = stamp.error();
  }
  return done;
}

}  // namespace signin
