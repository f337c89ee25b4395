/*
 * Checks which values of the environment variable turn the shared sign-in off, and that the
 * start-up hand-off then does nothing but log one line and return its address unchanged. Both the
 * environment and last_seen_signed_out_at belong to the whole process, so each test sets what it
 * depends on.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "env_guard.h"
#include "shared_signin/startup.h"

namespace {

struct SwitchCase {
  const char* name;
  std::optional<std::string> value;
  bool enabled;
};

class SharedSigninSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SharedSigninSwitch, OffOnlyForATrimmedZero) {
  EnvGuard env;
  if (GetParam().value) env.set("VESKO_SHARED_SIGNIN", *GetParam().value);
  else env.unset("VESKO_SHARED_SIGNIN");
  EXPECT_EQ(signin::shared_signin_enabled(), GetParam().enabled);
}

// Only a single 0 with optional white space around it switches off; unset, empty, "00" and text
// that is not UTF-8 all leave it on. The literal before the 0 is split because 0 would otherwise
// join the \x83 escape.
INSTANTIATE_TEST_SUITE_P(Table, SharedSigninSwitch,
                         ::testing::Values(SwitchCase{"unset", std::nullopt, true},
                                           SwitchCase{"zero", "0", false},
                                           SwitchCase{"zero_blanks", " 0 ", false},
                                           SwitchCase{"zero_tab_line_feed", "\t0\n", false},
                                           SwitchCase{"zero_unicode_space", "\xE2\x80\x83" "0", false},
                                           SwitchCase{"double_zero", "00", true},
                                           SwitchCase{"false", "false", true},
                                           SwitchCase{"empty", "", true},
                                           SwitchCase{"one", "1", true},
                                           SwitchCase{"not_utf8", "0\xff", true}),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StartupHandoff, OffLeavesTheStartAddressAndTouchesNothing) {
  EnvGuard env;
  env.set("VESKO_SHARED_SIGNIN", " 0 ");
  // The folder is only named here, not created, so finding it afterwards would mean the hand-off
  // made it.
  auto dir = std::filesystem::temp_directory_path() / ("signin-off-" + std::to_string(::getpid()));
  env.set("VESKO_SIGNIN_DIR", dir.string());
  // A value other than the 0 restored at the end, so that a reset to 0 would be noticed too.
  signin::last_seen_signed_out_at.exchange(17);
  ::testing::internal::CaptureStderr();
  std::string address = signin::startup_handoff("https://app.vesko.io/app/sleep?x=1");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(address, "https://app.vesko.io/app/sleep?x=1");
  EXPECT_EQ(log, "[vesko-signin] start: off\n");
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 17);
  signin::last_seen_signed_out_at.exchange(0);
}

}  // namespace
