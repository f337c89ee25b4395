#include "signin/signin_modes.h"

#include <string_view>

#include "shared_signin/context.h"
#include "shared_signin/vault.h"

namespace {

constexpr std::string_view kSignOutSwitch = "--vesko-signout";
constexpr std::string_view kStateSwitch = "--vesko-signin-state";

bool has_element(int argc, const char* const* argv, std::string_view wanted) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == wanted) return true;
  return false;
}

}  // namespace

std::optional<SigninMode> signin_mode_in(int argc, const char* const* argv) {
  const bool sign_out = has_element(argc, argv, kSignOutSwitch);
  const bool state = has_element(argc, argv, kStateSwitch);
  // Asking for the state never signs anything out, even with both switches.
  if (state) return SigninMode::State;
  if (sign_out) return SigninMode::SignOut;
  return std::nullopt;
}

ModeReport state_report(bool signed_in) {
  return {std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n", {}, 0};
}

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

ModeReport run_signin_mode(SigninMode mode) {
  // Both modes make the same context: folder, key, then client.
  signin::SharedSignin signin = signin::make_shared_signin();
  if (mode == SigninMode::State) {
    auto record = signin::read_shared_record(signin.key);
    // A store that cannot be read counts as signed out.
    return state_report(record && record->has_value());
  }
  return signout_report(signin::sign_out_shared(signin));
}
