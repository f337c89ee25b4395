#include "signin/signin_modes.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shared_signin/folder.h"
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

ModeReport run_state_mode() {
  // The folder and the key, as for the sign-out; the folder is only named,
  // nothing is created.
  (void)signin::signin_dir();
  auto record = signin::read_shared_record(signin::vault_key());
  // A store that cannot be read counts as signed out.
  return state_report(record && record->has_value());
}

int write_mode_report(const ModeReport& report) {
  (void)std::fputs(report.out.c_str(), stdout);
  (void)std::fflush(stdout);
  (void)std::fputs(report.err.c_str(), stderr);
  (void)std::fflush(stderr);
  return report.exit_status;
}

void run_signin_mode_if_asked(int argc, char** argv, int (*sign_out)()) {
  auto mode = signin_mode_in(argc, argv);
  if (!mode) return;
  const int status = *mode == SigninMode::State ? write_mode_report(run_state_mode()) : sign_out();
  // No shell exists yet; the library's session-bus and curl threads are left
  // to the kernel rather than torn down under them by static destructors.
  std::_Exit(status);
}
