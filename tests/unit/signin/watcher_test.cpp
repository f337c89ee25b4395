/*
 * Runs check_signed_out_in against a scratch folder and a fake webview. A check compares the
 * folder's signed-out-at stamp with the process-wide signin::last_seen_signed_out_at. A greater
 * stamp is noted as seen, the view is cleared and sent to the start address; otherwise the view is
 * only asked for its address, which shows whether the window is still open. The returned bool says
 * whether watching should go on. The seen value outlives a single test, so SetUp puts it back to 0
 * and tests that need another value set it before their first check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"
#include "signin/signed_out_watcher.h"

namespace {

const std::string kStart = "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9";
const std::string kLogLine =
    "[vesko-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

class Folder {
 public:
  Folder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string that is still
    // alive during the call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "watch-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A webview that records what the check asks of it.
struct FakeView {
  std::vector<std::string> calls;
  bool clear_fails = false;
  bool navigate_fails = false;
  bool address_fails = false;

  // The callbacks capture this, so the FakeView must stay alive and in place while the view is
  // used. Each one records its call before looking at its failure flag, so failed calls appear in
  // calls too.
  WatchedView view() {
    return WatchedView{
        [this]() -> appshell::Status {
          calls.push_back("clear");
          if (clear_fails) return std::unexpected(std::string("clear failed"));
          return {};
        },
        [this](const std::string& address) -> appshell::Status {
          calls.push_back("navigate " + address);
          if (navigate_fails) return std::unexpected(std::string("the window main is closed"));
          return {};
        },
        [this]() -> appshell::Result<std::string> {
          calls.push_back("address");
          if (address_fails) return std::unexpected(std::string("the window main is closed"));
          return std::string("https://app.vesko.io/app/sleep");
        },
    };
  }
};

class SignedOutCheck : public ::testing::Test {
 protected:
  void SetUp() override { signin::last_seen_signed_out_at.exchange(0); }

  void write_stamp(const std::string& content) {
    std::ofstream(folder_.path() / "signed-out-at", std::ios::binary | std::ios::trunc) << content;
  }
  // Runs one check; keeps what it logged.
  bool check(const std::string& start = kStart, CheckTrigger trigger = CheckTrigger::Watcher) {
    ::testing::internal::CaptureStderr();
    bool answered = check_signed_out_in(folder_.path(), fake_.view(), start, trigger);
    log_ = ::testing::internal::GetCapturedStderr();
    return answered;
  }

  Folder folder_;
  FakeView fake_;
  std::string log_;
};

// Traced through: 2000 is greater than the seen 1000, so the window is signed out and 2000 becomes
// the seen value. In the second check 2000 is not greater than 2000, so only the address is asked
// for.
TEST_F(SignedOutCheck, NewerStampSignsTheWindowOutOnce) {
  signin::last_seen_signed_out_at.exchange(1000);
  write_stamp("2000\n");
  EXPECT_TRUE(check());
  EXPECT_EQ(log_, kLogLine);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"clear", "navigate " + kStart}));
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 2000);

  // The same stamp again: nothing but the liveness query.
  fake_.calls.clear();
  EXPECT_TRUE(check());
  EXPECT_EQ(log_, "");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"address"}));
}

// A focus check that acts names its trigger in a line of its own, before the
// usual one; one that finds nothing new writes nothing.
TEST_F(SignedOutCheck, FocusCheckThatActsSaysSo) {
  write_stamp("2000\n");
  EXPECT_TRUE(check(kStart, CheckTrigger::Focus));
  EXPECT_EQ(log_, "[vesko-signin] focus check: a newer signed-out stamp\n" + kLogLine);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"clear", "navigate " + kStart}));
  fake_.calls.clear();
  EXPECT_TRUE(check(kStart, CheckTrigger::Focus));
  EXPECT_EQ(log_, "");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"address"}));
}

struct QuietCase {
  const char* what;
  int64_t last_seen;
  std::optional<std::string> stamp;  // nullopt: no file
};

class QuietStamp : public SignedOutCheck, public ::testing::WithParamInterface<QuietCase> {};

// The seen value must also stay as it was. If the empty file of truncated_mid_write lowered it
// from 5000, the next full read of 5000 would look like a new sign-out.
TEST_P(QuietStamp, OnlyAsksForTheAddress) {
  signin::last_seen_signed_out_at.exchange(GetParam().last_seen);
  if (GetParam().stamp) write_stamp(*GetParam().stamp);
  EXPECT_TRUE(check());
  EXPECT_EQ(log_, "");
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"address"}));
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), GetParam().last_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, QuietStamp,
    ::testing::Values(QuietCase{"no_file", 0, std::nullopt}, QuietCase{"equal", 5000, "5000\n"},
                      QuietCase{"smaller", 5000, "4999\n"}, QuietCase{"negative", 0, "-7\n"},
                      QuietCase{"not_a_number", 0, "soon\n"}, QuietCase{"empty_file", 0, ""},
                      // Read while another process has just truncated it.
                      QuietCase{"truncated_mid_write", 5000, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// A negative stamp is not ignored as such: -10 is greater than -50 and counts as new, while the -7
// among the quiet cases is merely smaller than the seen 0.
TEST_F(SignedOutCheck, ComparesAsSignedValues) {
  signin::last_seen_signed_out_at.exchange(-50);
  write_stamp("-10\n");
  EXPECT_TRUE(check());
  EXPECT_EQ(log_, kLogLine);
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), -10);
}

// Cookies that could not be cleared must not keep the window on its signed-in page.
TEST_F(SignedOutCheck, FailedClearStillNavigates) {
  write_stamp("10\n");
  fake_.clear_fails = true;
  EXPECT_TRUE(check());
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"clear", "navigate " + kStart}));
}

// The stamp counts as seen although the navigation failed, so the same sign-out is not acted on
// twice.
TEST_F(SignedOutCheck, FailedNavigationEndsTheWatch) {
  write_stamp("10\n");
  fake_.navigate_fails = true;
  EXPECT_FALSE(check());
  EXPECT_EQ(log_, kLogLine);
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 10);
}

TEST_F(SignedOutCheck, ClosedWindowEndsTheWatch) {
  fake_.address_fails = true;
  EXPECT_FALSE(check());
}

// With no usable address to go to, the check falls back on the address query to learn whether the
// window is open. The second half needs the new stamp 11, because 10 has already been seen.
TEST_F(SignedOutCheck, UnparsableStartAddressClearsAndAsksForTheAddress) {
  write_stamp("10\n");
  EXPECT_TRUE(check("not an address"));
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"clear", "address"}));
  fake_.calls.clear();
  write_stamp("11\n");
  fake_.address_fails = true;
  EXPECT_FALSE(check("not an address"));
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"clear", "address"}));
}

TEST_F(SignedOutCheck, GoesToTheStartAddressNotTheWindowsOwn) {
  // The window may have opened a hand-off address; it goes back to the start.
  const std::string start = "https://app.vesko.io/app/sleep?x=1#y";
  write_stamp("10\n");
  EXPECT_TRUE(check(start));
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[1], "navigate " + start);
}

// This program's own sign-out (forget_here) writes stamps while the checks
// run as often as they can: none of them may take one for a sign-out from
// elsewhere.
TEST_F(SignedOutCheck, OwnSignOutsAreNeverTakenForOnesFromElsewhere) {
  std::atomic<bool> signing_out{true};
  std::atomic<int> checks{0};
  // Each round changes both the stamp file and the seen value. A check that caught the new file
  // with the old seen value would wrongly clear the view, and that is the overlap this test
  // provokes. If a write fails, the loop ends early and the flag is still lowered, so the main
  // thread does not spin forever.
  std::thread own([&] {
    // Signs out until the checks have run a while alongside, however the
    // two threads are scheduled.
    for (int i = 0; i < 1500 || checks.load() <= 10; ++i)
      if (!signin::advance_signed_out_at(folder_.path(), &signin::last_seen_signed_out_at)) break;
    signing_out.store(false);
  });
  ::testing::internal::CaptureStderr();
  // Calls the check directly, because the fixture's check() would start a stderr capture of its
  // own inside the one already running.
  while (signing_out.load()) {
    (void)check_signed_out_in(folder_.path(), fake_.view(), kStart);
    ++checks;
  }
  // After the join no write is under way, so the seen value and the file can be compared exactly.
  own.join();
  log_ = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(checks, 10);
  EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(), "clear"), 0) << "in " << checks << " checks";
  EXPECT_EQ(log_, "");
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), signin::read_signed_out_at(folder_.path()));
}

}  // namespace
