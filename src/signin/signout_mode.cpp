#include "signin/signout_mode.h"

#include "shared_signin/context.h"

ModeReport signout_report(const std::expected<signin::SignedOut, signin::SigninError>& result) {
  if (!result) return {{}, "shared sign-in: sign-out failed (" + result.error().to_string() + ")\n", 2};
  ModeReport report{std::string("shared sign-in: signed out (") + (result->removed ? "record removed" : "no record") + ")\n",
                    {}, 0};
  // The record is gone, but no other program's watcher will notice: that
  // is no success to report.
  if (result->stamp_error) {
    report.err = "shared sign-in: other programs were not told: " + *result->stamp_error + "\n";
    report.exit_status = 2;
  }
  return report;
}

ModeReport run_signout_mode() {
  // Folder, key, then client, as every sign-in operation makes them.
  signin::SharedSignin signin = signin::make_shared_signin();
  return signout_report(signin::sign_out_shared(signin));
}
