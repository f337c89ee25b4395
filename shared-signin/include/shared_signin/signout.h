// The shared sign-out, and the error type of the sign-in's blocking work.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shared_signin/context.h"

namespace signin {

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Message };
  Kind kind = Kind::Message;
  std::string message;  // for Kind::Message: "bad-token", "unavailable", ...

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError text(std::string m) { return {Kind::Message, std::move(m)}; }

  // "busy", "refused", "no-vault" or the message.
  std::string to_string() const;
  bool operator==(const SigninError&) const = default;
};

// What a sign-out did once the entry was deleted.
struct SignedOut {
  bool removed = false;  // a valid record was found (and deleted)
  // Why the stamp could not be advanced: the sign-out stands here, but the
  // other programs' watchers cannot notice it.
  std::optional<std::string> stamp_error;
  bool operator==(const SignedOut&) const = default;
};

// Under the device lock: logs the stored refresh token out everywhere,
// deletes the entry and advances the signed-out stamp. Fails only with busy
// or no-vault. With `seen`, the new stamp counts as seen by this process
// before another check can read it (see advance_signed_out_at).
std::expected<SignedOut, SigninError> sign_out_shared(SharedSignin& signin, std::atomic<int64_t>* seen = nullptr);

}  // namespace signin
