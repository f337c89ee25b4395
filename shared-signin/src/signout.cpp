#include "shared_signin/signout.h"

#include <algorithm>
#include <limits>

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

std::expected<bool, SigninError> sign_out_shared(SharedSignin& signin) {
  auto outcome = acquire_device_lock(signin.dir, signin.lock_wait);
  if (!std::holds_alternative<DeviceLock>(outcome)) return std::unexpected(SigninError::busy());
  DeviceLock lock = std::move(std::get<DeviceLock>(outcome));

  auto record = read_shared_record(signin.key);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (*record) request_logout(signin.client, (*record)->refresh_token);

  // A stored text that failed validation is removed here too.
  if (!delete_shared_record(signin.key)) return std::unexpected(SigninError::no_vault());

  std::error_code ec;
  std::filesystem::create_directories(signin.dir, ec);
  int64_t previous = read_signed_out_at(signin.dir);
  int64_t next = previous == std::numeric_limits<int64_t>::max() ? previous : previous + 1;
  write_signed_out_at(signin.dir, std::max(now_ms(), next));
  return record->has_value();
}

}  // namespace signin
