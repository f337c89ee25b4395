#include "signin/signin_tasks.h"

#include <string_view>
#include <utility>
#include <variant>

#include "appshell/unicode.h"
#include "shared_signin/context.h"
#include "shared_signin/lock.h"
#include "shared_signin/log.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"

namespace {

using signin::SigninError;
using Outcome = std::expected<void, SigninError>;

SigninError from_net(signin::NetError e) {
  if (e == signin::NetError::Refused) return SigninError::refused();
  return SigninError::text(std::string(signin::net_error_text(e)));
}

bool blank(std::string_view s) {
  // Text that is not UTF-8 is no white space; it goes on to the platform.
  return text::valid_utf8(s) && text::is_blank(s);
}

// The client-session request with `ticket` and the store write, under
// `lock`. The write may wait for the user to unlock the store.
Outcome store_session(signin::SharedSignin& signin, const signin::DeviceLock& lock, std::string_view ticket) {
  auto session = signin::request_client_session(signin.client, ticket);
  if (!session) return std::unexpected(from_net(session.error()));
  // The session's access token is not kept.
  auto record = signin::new_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!lock.still_ours()) return std::unexpected(SigninError::busy());
  if (!signin::write_shared_record(signin.key, signin::to_json(*record), signin::StorePrompt::Allowed))
    return std::unexpected(SigninError::no_vault());
  return {};
}

// Takes the device lock and runs `work` with it; the lock is gone when this
// returns.
template <class Work>
Outcome under_lock(signin::SharedSignin& signin, Work&& work) {
  auto taken = signin::acquire_device_lock(signin.dir, signin.lock_wait);
  if (!std::holds_alternative<signin::DeviceLock>(taken)) return std::unexpected(SigninError::busy());
  signin::DeviceLock lock = std::move(std::get<signin::DeviceLock>(taken));
  return work(lock);
}

Outcome logged(std::string_view name, Outcome outcome) {
  if (outcome) signin::signin_log(std::string(name) + ": shared record written");
  else signin::signin_log(std::string(name) + ": " + outcome.error().to_string());
  return outcome;
}

}  // namespace

std::expected<void, SigninError> mint_task(const std::filesystem::path& dir, const std::string& access) {
  signin::SharedSignin signin = signin::make_shared_signin(dir);
  if (blank(access)) return logged("mint", std::unexpected(SigninError::text("bad-token")));
  return logged("mint", under_lock(signin, [&](const signin::DeviceLock& lock) -> Outcome {
    // Sent as given: white space only counts for the emptiness test.
    auto ticket = signin::request_ticket(signin.client, access);
    if (!ticket) return std::unexpected(from_net(ticket.error()));
    return store_session(signin, lock, *ticket);
  }));
}

std::expected<void, SigninError> adopt_task(const std::filesystem::path& dir, const std::string& ticket) {
  signin::SharedSignin signin = signin::make_shared_signin(dir);
  if (blank(ticket)) return logged("adopt", std::unexpected(SigninError::text("bad-ticket")));
  return logged("adopt", under_lock(signin, [&](const signin::DeviceLock& lock) {
    return store_session(signin, lock, ticket);
  }));
}

std::expected<bool, SigninError> forget_task(const std::filesystem::path& dir, std::atomic<int64_t>* seen) {
  signin::SharedSignin signin = signin::make_shared_signin(dir);
  auto result = signin::sign_out_shared(signin, seen);
  if (!result) {
    signin::signin_log("forget: " + result.error().to_string());
    return std::unexpected(result.error());
  }
  signin::signin_log(result->removed ? "forget: record removed" : "forget: no record");
  if (result->stamp_error) signin::signin_log("forget: other programs were not told: " + *result->stamp_error);
  return result->removed;
}
