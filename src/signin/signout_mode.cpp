#include "signin/signout_mode.h"

#include "shared_signin/context.h"

ModeReport signout_report(const std::expected<bool, signin::SigninError>& result) {
  if (!result) return {true, "shared sign-in: sign-out failed (" + result.error().to_string() + ")\n", 2};
  return {false, std::string("shared sign-in: signed out (") + (*result ? "record removed" : "no record") + ")\n", 0};
}

ModeReport run_signout_mode() {
  // Folder, key, then client, as every sign-in operation makes them.
  signin::SharedSignin signin = signin::make_shared_signin();
  return signout_report(signin::sign_out_shared(signin));
}
