/*
 * Pins down how an argument list is turned into a sign-in mode, and how an outcome is turned into
 * printed text and an exit status. The scan cases go through mode_of, which builds a C-style
 * argument array for signin_mode_in. The report cases hand a ready-made result to state_report or
 * signout_report and compare both texts and the status with literal values, down to the closing
 * line break.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signin/signin_modes.h"
#include "signin/signout_mode.h"

namespace {

// The pointers in argv borrow from args, so args has to outlive the call. Unlike the array main
// receives, this one has no null pointer after the last element, so the scan must stop at the
// count it is given.
std::optional<SigninMode> mode_of(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return signin_mode_in(static_cast<int>(argv.size()), argv.data());
}

// The text in what becomes the test's name, so it may hold only letters, digits and underscores
// and must be unique within the suite. A mode of nullopt means that no element is a switch.
struct ScanCase {
  const char* what;
  std::vector<std::string> args;
  std::optional<SigninMode> mode;
};

class ModeScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ModeScan, FindsOnlyWholeSwitches) { EXPECT_EQ(mode_of(GetParam().args), GetParam().mode); }

const std::string kPanel = "https://app.vesko.io/app/sleep?x=1";

// State wins over SignOut in either order. A scan that returned its first match would fail
// both_state_last, where the sign-out switch stands at index 1 and the state switch at index 2.
INSTANTIATE_TEST_SUITE_P(
    Switches, ModeScan,
    ::testing::Values(
        ScanCase{"no_arguments", {"vesko-sleep"}, std::nullopt},
        ScanCase{"an_address_only", {"vesko-sleep", kPanel}, std::nullopt},
        ScanCase{"sign_out", {"vesko-sleep", "--vesko-signout"}, SigninMode::SignOut},
        ScanCase{"state", {"vesko-sleep", "--vesko-signin-state"}, SigninMode::State},
        ScanCase{"both_state_last", {"vesko-sleep", "--vesko-signout", "--vesko-signin-state"}, SigninMode::State},
        ScanCase{"both_state_first", {"vesko-sleep", "--vesko-signin-state", "--vesko-signout"}, SigninMode::State},
        ScanCase{"twice", {"vesko-sleep", "--vesko-signout", "--vesko-signout"}, SigninMode::SignOut},
        ScanCase{"after_an_address", {"vesko-sleep", kPanel, "--vesko-signout"}, SigninMode::SignOut},
        // The program's name is scanned too.
        ScanCase{"as_program_name", {"--vesko-signin-state"}, SigninMode::State},
        ScanCase{"value_attached", {"vesko-sleep", "--vesko-signout=1"}, std::nullopt},
        ScanCase{"state_value_attached", {"vesko-sleep", "--vesko-signin-state=1"}, std::nullopt},
        ScanCase{"capitals", {"vesko-sleep", "--VESKO-SIGNOUT"}, std::nullopt},
        ScanCase{"one_capital", {"vesko-sleep", "--vesko-Signin-state"}, std::nullopt},
        ScanCase{"state_without_last_word", {"vesko-sleep", "--vesko-signin"}, std::nullopt},
        ScanCase{"leading_space", {"vesko-sleep", " --vesko-signout"}, std::nullopt},
        ScanCase{"trailing_space", {"vesko-sleep", "--vesko-signout "}, std::nullopt},
        ScanCase{"single_dash", {"vesko-sleep", "-vesko-signout"}, std::nullopt},
        ScanCase{"prefix_of_other", {"vesko-sleep", "--vesko-signouts"}, std::nullopt},
        ScanCase{"empty_element", {"vesko-sleep", ""}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

// A plain test with its own array, because mode_of builds from strings and cannot produce a null
// element. Index 1 must be stepped over: treating it as the end of the list would give nullopt and
// miss the switch at index 2.
TEST(ModeScan, SkipsMissingElements) {
  const char* argv[] = {"vesko-sleep", nullptr, "--vesko-signout"};
  EXPECT_EQ(signin_mode_in(3, argv), SigninMode::SignOut);
}

// Being signed out is an answer, not a failure: both states end with status 0, so a script has to
// read the line to tell them apart.
TEST(ModeReports, StateLines) {
  ModeReport in = state_report(true);
  EXPECT_EQ(in.out, "shared sign-in: signed in\n");
  EXPECT_EQ(in.err, "");
  EXPECT_EQ(in.exit_status, 0);
  ModeReport out = state_report(false);
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.exit_status, 0);
}

struct SignoutCase {
  const char* what;
  std::expected<signin::SignedOut, signin::SigninError> result;
  const char* out;
  const char* err;
  int status;
};

class SignoutLines : public ::testing::TestWithParam<SignoutCase> {};

// Status 2 covers two situations. If out is filled as well, the sign-out happened but the stamp
// was not written; if out is empty, the sign-out itself failed.
TEST_P(SignoutLines, OneLineAndStatus) {
  ModeReport r = signout_report(GetParam().result);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(r.exit_status, GetParam().status);
}

using signin::SignedOut;
using signin::SigninError;
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SignoutLines,
    ::testing::Values(
        SignoutCase{"removed", SignedOut{true, {}}, "shared sign-in: signed out (record removed)\n", "", 0},
        SignoutCase{"none", SignedOut{false, {}}, "shared sign-in: signed out (no record)\n", "", 0},
        // The record is gone either way; the second line says who was not told.
        SignoutCase{"removed_stamp_unwritten", SignedOut{true, "signed-out-at is not a regular file"},
                    "shared sign-in: signed out (record removed)\n",
                    "shared sign-in: other programs were not told: signed-out-at is not a regular file\n", 2},
        SignoutCase{"none_stamp_unwritten", SignedOut{false, "Read-only file system (os error 30)"},
                    "shared sign-in: signed out (no record)\n",
                    "shared sign-in: other programs were not told: Read-only file system (os error 30)\n", 2},
        SignoutCase{"busy", std::unexpected(SigninError::busy()), "", "shared sign-in: sign-out failed (busy)\n", 2},
        SignoutCase{"no_vault", std::unexpected(SigninError::no_vault()), "",
                    "shared sign-in: sign-out failed (no-vault)\n", 2},
        SignoutCase{"refused", std::unexpected(SigninError::refused()), "",
                    "shared sign-in: sign-out failed (refused)\n", 2},
        SignoutCase{"message", std::unexpected(SigninError::text("unavailable")), "",
                    "shared sign-in: sign-out failed (unavailable)\n", 2}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
