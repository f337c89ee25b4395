/*
 * Checks signin::startup_handoff, which trades the stored refresh token for an access token, that
 * one for a ticket, and returns an address carrying the ticket. When a step fails it returns the
 * start address unchanged and logs one line with the outcome. The fixture plants a known stamp and
 * clears the process-wide last_seen_signed_out_at, so each run shows whether the stamp was taken.
 * Tests set the fake server's answers first, then call run(), then look at log_, the stored record
 * and the requests.
 */
#include <chrono>

#include "fixture.h"
#include "shared_signin/handoff_url.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"

using namespace std::chrono_literals;
using fake::Json;

namespace {

const std::string kStart = "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9";
const std::string kNewRefresh = "refresh-renewed-0123456789";
const std::string kAccess = "access-from-refresh";
const std::string kTicket = "ticket-0123456789abcdef";

class StartupHandoff : public SigninSandbox {
 protected:
  void SetUp() override {
    SigninSandbox::SetUp();
    std::filesystem::create_directories(dir_);
    // Any value other than the 0 set below would do: the global then tells whether the run read
    // this stamp.
    ASSERT_TRUE(signin::write_signed_out_at(dir_, 4242));
    // The global outlives a single test, so a value left by an earlier one has to be cleared.
    signin::last_seen_signed_out_at.exchange(0);
  }
  // Runs the hand-off and keeps its log.
  std::string run(const std::string& start = kStart) {
    ::testing::internal::CaptureStderr();
    std::string address = signin::startup_handoff(start);
    // Ends the capture begun above and keeps everything written to stderr, so exact comparisons
    // with log_ also catch extra lines.
    log_ = ::testing::internal::GetCapturedStderr();
    return address;
  }
  void good_refresh() {
    fake::route({{"path", "/api/auth/refresh"}, {"json", {{"token", kAccess}, {"refreshToken", kNewRefresh}}}});
  }
  void good_ticket() { fake::route({{"path", "/api/sso/ticket"}, {"json", {{"ticket", kTicket}}}}); }
  // Covers the failures in which the lock was obtained. The busy tests make their own checks,
  // since there the lock file stays in place or the stamp reads as 0.
  void expect_own_signin(const std::string& outcome) {
    EXPECT_EQ(log_, "[vesko-signin] start: own sign-in (" + outcome + ")\n");
    // The stamp is taken before anything else, whatever fails afterwards.
    EXPECT_EQ(signin::last_seen_signed_out_at.load(), 4242);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));
  }

  std::string log_;
};

TEST_F(StartupHandoff, SharedSessionBecomesATicketHandoff) {
  store("user-1", kToken);
  good_refresh();
  good_ticket();
  std::string address = run();
  // The address is checked twice: against handoff_url, and against a literal that pins the
  // encoding, where "/" becomes %2F, "?" %3F, "=" %3D and "&" %26.
  EXPECT_EQ(address, signin::handoff_url(kTicket, "/app/sleep?standalone=1&sv=1.0.0.9"));
  EXPECT_EQ(address,
            "https://app.vesko.io/api/sso/session?ticket=" + kTicket +
                "&next=%2Fapp%2Fsleep%3Fstandalone%3D1%26sv%3D1.0.0.9");
  EXPECT_EQ(log_, "[vesko-signin] start: shared session \u2192 ticket hand-off\n");
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 4242);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));

  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "user-1");
  // The renewed token has replaced the one that was sent, under the same user.
  EXPECT_EQ(record->refresh_token, kNewRefresh);

  auto refresh = fake::requests_to("/api/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0]["body"], "{\"refreshToken\":\"" + kToken + "\"}");
  auto ticket = fake::requests_to("/api/sso/ticket");
  ASSERT_EQ(ticket.size(), 1u);
  // The ticket is asked for with the access token from the refresh answer, not with a refresh
  // token.
  EXPECT_EQ(ticket[0]["headers"].value("Authorization", ""), "Bearer " + kAccess);
}

TEST_F(StartupHandoff, NextValueIsTheStartAddressesOwnPath) {
  store("user-1", kToken);
  // The doubled slash must shrink to one: "//app/korvel?x=1#f" gives next=/app/korvel?x=1#f. A
  // value starting with two slashes would be read by a browser as naming another host. The
  // fragment is kept, with "#" as %23.
  std::string address = run("https://app.vesko.io//app/korvel?x=1#f");
  EXPECT_TRUE(address.ends_with("&next=%2Fapp%2Fkorvel%3Fx%3D1%23f")) << address;
}

TEST_F(StartupHandoff, NoRecord) {
  EXPECT_EQ(run(), kStart);
  expect_own_signin("no-record");
  EXPECT_TRUE(fake::log().empty());
}

TEST_F(StartupHandoff, InvalidStoredTextCountsAsNoRecord) {
  ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), "{\"v\":2}"));
  EXPECT_EQ(run(), kStart);
  expect_own_signin("no-record");
}

TEST_F(StartupHandoff, RefreshRefusedDeletesTheRecordAndAsksNoTicket) {
  store("user-1", kToken);
  // A 401 means the server rejects the token, so the record is deleted; the offline cases below
  // keep it.
  fake::route({{"path", "/api/auth/refresh"}, {"status", 401}});
  EXPECT_EQ(run(), kStart);
  expect_own_signin("refused");
  EXPECT_FALSE(stored());
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
}

// One unusable refresh answer. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores; the path is added in the test body.
struct OfflineCase {
  const char* name;
  Json refresh;
};

class StartupRefreshOffline : public StartupHandoff, public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(StartupRefreshOffline, LeavesTheRecordUnchanged) {
  store("user-1", kToken);
  auto before = stored();
  // A copy, because the parameter is const and the path still has to be added.
  Json answer = GetParam().refresh;
  answer["path"] = "/api/auth/refresh";
  fake::route(answer);
  EXPECT_EQ(run(), kStart);
  expect_own_signin("offline");
  // The whole record is compared, so a half-usable answer must not change any part of it.
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
}

// One failing status and three answers with an unusable body: no JSON, no access token, and a
// refresh token that is a number. They count as offline and not as refused, since none of them
// says that the stored token is bad.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupRefreshOffline,
    ::testing::Values(OfflineCase{"status_500", {{"status", 500}}},
                      OfflineCase{"not_json", {{"body", "hello"}}},
                      OfflineCase{"missing_token", {{"json", {{"refreshToken", kNewRefresh}}}}},
                      OfflineCase{"refresh_token_not_string", {{"json", {{"token", kAccess}, {"refreshToken", 5}}}}}),
    [](const ::testing::TestParamInfo<OfflineCase>& info) { return std::string(info.param.name); });

TEST_F(StartupHandoff, RenewedTokenBreakingTheLimitsIsNoVaultAndKeepsTheOldRecord) {
  store("user-1", kToken);
  auto before = stored();
  // The renewed token has 15 characters and fails the record's limits, so it can't be stored. The
  // run stops there, before a ticket is requested.
  fake::route({{"path", "/api/auth/refresh"}, {"json", {{"token", kAccess}, {"refreshToken", "fifteen-chars-x"}}}});
  EXPECT_EQ(run(), kStart);
  expect_own_signin("no-vault");
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
}

TEST_F(StartupHandoff, TicketRefusedDeletesTheRenewedRecord) {
  store("user-1", kToken);
  good_refresh();
  // The refresh has succeeded by now, so the record that gets deleted already holds the renewed
  // token.
  fake::route({{"path", "/api/sso/ticket"}, {"status", 403}});
  EXPECT_EQ(run(), kStart);
  expect_own_signin("refused");
  EXPECT_FALSE(stored());
}

TEST_F(StartupHandoff, TicketOfflineKeepsTheRenewedRecord) {
  store("user-1", kToken);
  good_refresh();
  fake::route({{"path", "/api/sso/ticket"}, {"status", 502}});
  EXPECT_EQ(run(), kStart);
  expect_own_signin("offline");
  auto record = stored();
  ASSERT_TRUE(record);
  // A failing ticket step does not undo the refresh: the renewed token stays stored for the next
  // start.
  EXPECT_EQ(record->refresh_token, kNewRefresh);
}

TEST_F(StartupHandoff, HeldLockIsBusyAfterTheWait) {
  store("user-1", kToken);
  auto before = stored();
  // Nobody removes this file during the test, so the run waits for its full default time, at least
  // three seconds.
  std::ofstream(dir_ / "device.lock") << "1\n";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(), kStart);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(log_, "[vesko-signin] start: own sign-in (busy)\n");
  // The stamp is taken even though the lock never was, so reading it does not depend on the lock.
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 4242);
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(fake::log().empty());
}

TEST_F(StartupHandoff, FolderThatIsASymbolicLinkIsBusyAndItsStampIsNotTaken) {
  store("user-1", kToken);
  auto real = folder_.path() / "real";
  std::filesystem::create_directory(real);
  ASSERT_TRUE(signin::write_signed_out_at(real, 99));
  auto link = folder_.path() / "link";
  std::filesystem::create_directory_symlink(real, link);
  // SetUp has already made dir_ a real folder, so the link gets a path of its own and the
  // environment variable points the run at it.
  env_.set("VESKO_SIGNIN_DIR", link.string());
  // Starting from 7 separates the possible results: 7 would mean the value was left alone, 99 that
  // the stamp was read through the link. The expected 0 is neither.
  signin::last_seen_signed_out_at.exchange(7);
  EXPECT_EQ(run(), kStart);
  EXPECT_EQ(log_, "[vesko-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(signin::last_seen_signed_out_at.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(real / "device.lock"));
}

TEST_F(StartupHandoff, NoTokenTicketOrAddressInTheLog) {
  store("user-1", kToken);
  good_refresh();
  good_ticket();
  run();
  for (const std::string& secret : {kToken, kNewRefresh, kAccess, kTicket, std::string("https://")})
    EXPECT_EQ(log_.find(secret), std::string::npos) << secret;
}

}  // namespace
