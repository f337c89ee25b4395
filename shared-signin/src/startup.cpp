#include "shared_signin/startup.h"

#include <cstdlib>
#include <expected>

#include "shared_signin/context.h"
#include "shared_signin/handoff_url.h"
#include "shared_signin/lock.h"
#include "shared_signin/log.h"
#include "shared_signin/record.h"
#include "shared_signin/stamp.h"
#include "text.h"

namespace signin {

std::atomic<int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  const char* value = std::getenv("VESKO_SHARED_SIGNIN");
  if (!value || !text::valid_utf8(value)) return true;
  return text::trim(value) != "0";
}

std::string_view start_outcome_text(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::NoRecord: return "no-record";
    case StartOutcome::Refused: return "refused";
    case StartOutcome::Offline: return "offline";
    case StartOutcome::Busy: return "busy";
    case StartOutcome::NoVault: return "no-vault";
  }
  return "offline";
}

namespace {

// Deletes the record the platform refused, unless another program has
// broken the lock meanwhile and so owns the entry now.
std::expected<std::string, StartOutcome> refused(SharedSignin& signin, const DeviceLock& lock) {
  if (!lock.still_ours()) return std::unexpected(StartOutcome::Busy);
  (void)delete_shared_record(signin.key);
  return std::unexpected(StartOutcome::Refused);
}

// Renews the shared session and gets a ticket, all under the device lock;
// gives the hand-off address or why there is none. The store is never asked
// to show its unlock prompt here: the window waits for this, and a locked
// store counts as no vault.
std::expected<std::string, StartOutcome> hand_off(SharedSignin& signin, std::string_view start_address) {
  auto outcome = acquire_device_lock(signin.dir, signin.lock_wait);
  if (!std::holds_alternative<DeviceLock>(outcome)) return std::unexpected(StartOutcome::Busy);
  DeviceLock lock = std::move(std::get<DeviceLock>(outcome));

  auto stored = read_shared_record(signin.key);
  if (!stored) return std::unexpected(StartOutcome::NoVault);
  if (!*stored) return std::unexpected(StartOutcome::NoRecord);
  const SharedRecord& record = **stored;

  auto refreshed = request_refresh(signin.client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() == NetError::Refused) return refused(signin, lock);
    return std::unexpected(StartOutcome::Offline);
  }

  auto renewed = new_shared_record(record.user_id, refreshed->refresh_token);
  if (!renewed) return std::unexpected(StartOutcome::NoVault);
  if (!lock.still_ours()) return std::unexpected(StartOutcome::Busy);
  if (!write_shared_record(signin.key, to_json(*renewed))) return std::unexpected(StartOutcome::NoVault);

  auto ticket = request_ticket(signin.client, refreshed->token);
  if (!ticket) {
    if (ticket.error() == NetError::Refused) return refused(signin, lock);
    return std::unexpected(StartOutcome::Offline);
  }
  return handoff_url(*ticket, url_path_and_query(start_address));
}

}  // namespace

std::string startup_handoff(std::string_view start_address) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return std::string(start_address);
  }
  SharedSignin signin = make_shared_signin();
  last_seen_signed_out_at.exchange(read_signed_out_at(signin.dir));

  auto address = hand_off(signin, start_address);  // the lock is released when this returns
  if (address) {
    signin_log("start: shared session \u2192 ticket hand-off");
    return std::move(*address);
  }
  signin_log("start: own sign-in (" + std::string(start_outcome_text(address.error())) + ")");
  return std::string(start_address);
}

}  // namespace signin
