// Another program breaks the device lock while a holder waits for the
// platform: the holder writes nothing afterwards (neither the record nor
// the stamp) and reports busy.

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fixture.h"
#include "shared_signin/context.h"
#include "shared_signin/signout.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"

using namespace std::chrono_literals;

namespace {

const std::string kStart = "https://app.vesko.io/app/sleep?x=1";
// The platform holds its answer here until the lock has changed hands.
const std::string kHold = "answer";

// Waits until the platform holds the answer to the request, puts another
// program's lock file in the holder's place, then lets the answer go.
void take_over_lock_during(const std::filesystem::path& dir) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (fake::held(kHold).value("waiting", 0) < 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no answer came to the hold";
    std::this_thread::sleep_for(20ms);
  }
  std::ofstream(dir / "theirs") << "4242\n";
  std::filesystem::rename(dir / "theirs", dir / "device.lock");
  fake::release(kHold);
}

class SignOutLockTakenOver : public SigninSandbox {};

TEST_F(SignOutLockTakenOver, DuringTheLogoutLeavesTheRecordAndTheStamp) {
  store("user-1", kToken);
  fake::route({{"path", "/api/auth/logout"}, {"json", fake::Json::object()}, {"hold_headers", kHold}});
  auto signed_out = std::async(std::launch::async, [] {
    signin::SharedSignin ctx = signin::make_shared_signin();
    return signin::sign_out_shared(ctx);
  });
  take_over_lock_during(dir_);
  auto result = signed_out.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), signin::SigninError::busy());
  auto record = stored();
  ASSERT_TRUE(record) << "not deleted";
  EXPECT_EQ(record->refresh_token, kToken);
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
  EXPECT_EQ(read_text(dir_ / "device.lock"), "4242\n") << "the other program's lock stays";
}

class StartupHandoffLockTakenOver : public SigninSandbox {};

TEST_F(StartupHandoffLockTakenOver, DuringTheRefreshNeitherRenewsNorDeletes) {
  struct Case {
    const char* what;
    fake::Json refresh;
  };
  const Case cases[] = {
      {"renewal", {{"json", {{"token", "access-1"}, {"refreshToken", "refresh-renewed-0123456789"}}}}},
      {"refusal", {{"status", 401}, {"json", fake::Json::object()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::reset();
    std::filesystem::remove_all(dir_);
    store("user-1", kToken);
    fake::Json route = c.refresh;
    route["path"] = "/api/auth/refresh";
    route["hold_headers"] = kHold;
    fake::route(route);
    ::testing::internal::CaptureStderr();
    auto address = std::async(std::launch::async, [] { return signin::startup_handoff(kStart); });
    take_over_lock_during(dir_);
    EXPECT_EQ(address.get(), kStart);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[vesko-signin] start: own sign-in (busy)\n");
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token, kToken) << "the stored record is as it was";
    EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
  }
}

}  // namespace
