// The shared sign-out, and the error type of the sign-in's blocking work.
#pragma once

#include <expected>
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

// Under the device lock: logs the stored refresh token out everywhere,
// deletes the entry and advances the signed-out stamp. True when a valid
// record was found (and deleted). Fails only with busy or no-vault.
std::expected<bool, SigninError> sign_out_shared(SharedSignin& signin);

}  // namespace signin
