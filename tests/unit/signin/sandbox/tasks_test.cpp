// The sign-in commands' blocking work against the real keyring and real
// HTTPS to the fake platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../../shared_signin/sandbox/fixture.h"
#include "shared_signin/record.h"
#include "shared_signin/stamp.h"
#include "shared_signin/vault.h"
#include "signin/signin_tasks.h"

using namespace std::chrono_literals;
using fake::Json;

namespace {

const std::string kAccess = "access-0123456789abcdef";
const std::string kTicket = "ticket-0123456789abcdef";
// Differs from kOldRefresh so that a test can tell from the stored refresh token whether the
// record was replaced or left alone.
const std::string kRefresh = "refresh-from-session-0123456789";
const std::string kOldRefresh = "refresh-old-0123456789abcdef";

// The usual order in these tests is to set the routes or the old record first, run the task
// through logged, and then look at the log, the stored record and the requests the fake platform
// received.
class SigninTasks : public SigninSandbox {
 protected:
  void store_old_record() { store("user-old", kOldRefresh); }
  void good_ticket() { fake::route({{"path", "/api/sso/ticket"}, {"json", {{"ticket", kTicket}}}}); }
  void good_session(const std::string& user = "user-42") {
    fake::route({{"path", "/api/sso/client-session"},
                 {"json", {{"user", {{"id", user}}}, {"token", "access-session"}, {"refreshToken", kRefresh}}}});
  }
  // A lock file as another live program holds it.
  void hold_lock() {
    // The folder has to exist before the lock file is written, since opening an ofstream in a
    // missing folder fails without throwing and the test would then run with no lock held.
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::ofstream(dir_ / "device.lock") << "4242\n";
  }

  // Runs fn with stderr captured and leaves the text in log_, replacing that of the previous call.
  // GoogleTest allows one stderr capture at a time, so calls must not be nested.
  template <class Fn>
  auto logged(Fn fn) {
    ::testing::internal::CaptureStderr();
    auto result = fn();
    log_ = ::testing::internal::GetCapturedStderr();
    return result;
  }
  // Looks at the log_ of the latest logged call, so it must come after that call and before the
  // next one.
  void expect_no_secret_in_log() {
    for (const std::string& secret : {kAccess, kTicket, kRefresh, kOldRefresh})
      EXPECT_EQ(log_.find(secret), std::string::npos) << log_;
  }
  // The task has to give its lock back on failure as well as on success; a file left behind would
  // make the next task wait and end as busy.
  void expect_no_lock_file() { EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock")); }

  std::string log_;
};

// Follows the whole exchange: the access token buys a ticket, the ticket buys a client session,
// and that session's user id and refresh token end up in the record.
TEST_F(SigninTasks, MintStoresTheClientSession) {
  good_ticket();
  good_session();
  auto result = logged([&] { return mint_task(dir_, kAccess); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(log_, "[vesko-signin] mint: shared record written\n");
  expect_no_secret_in_log();
  expect_no_lock_file();

  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "user-42");
  EXPECT_EQ(record->refresh_token, kRefresh);

  // The access token travels in the Authorization header, while the ticket goes in the JSON body
  // of the second request. A size of 1 for each path also shows that nothing was sent twice.
  auto ticket = fake::requests_to("/api/sso/ticket");
  ASSERT_EQ(ticket.size(), 1u);
  EXPECT_EQ(ticket[0]["headers"].value("Authorization", ""), "Bearer " + kAccess);
  auto session = fake::requests_to("/api/sso/client-session");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(Json::parse(session[0]["body"].get<std::string>())["ticket"], kTicket);
}

// Adopting starts from a ticket the caller already has, so the ticket path must see no request and
// only the session step runs.
TEST_F(SigninTasks, AdoptSendsTheTicketAsGiven) {
  good_session();
  // Blanks around the ticket only matter for the emptiness test.
  auto result = logged([&] { return adopt_task(dir_, " " + kTicket + "\t"); });
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(log_, "[vesko-signin] adopt: shared record written\n");
  expect_no_secret_in_log();
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
  auto session = fake::requests_to("/api/sso/client-session");
  ASSERT_EQ(session.size(), 1u);
  EXPECT_EQ(Json::parse(session[0]["body"].get<std::string>())["ticket"], " " + kTicket + "\t");
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refresh_token, kRefresh);
}

// The last blank consists of U+3000 and U+00A0, so the emptiness test has to know Unicode white
// space and not just ASCII. The argument is checked before the folder, the lock or the network is
// touched, which is why the folder still does not exist after all eight calls.
TEST_F(SigninTasks, BlankArgumentsTouchNothing) {
  for (const std::string& blank : {std::string(""), std::string("   "), std::string("\t\n "),
                                   std::string("\u3000\u00a0")}) {
    auto minted = logged([&] { return mint_task(dir_, blank); });
    ASSERT_FALSE(minted);
    EXPECT_EQ(minted.error().to_string(), "bad-token");
    EXPECT_EQ(log_, "[vesko-signin] mint: bad-token\n");

    auto adopted = logged([&] { return adopt_task(dir_, blank); });
    ASSERT_FALSE(adopted);
    EXPECT_EQ(adopted.error().to_string(), "bad-ticket");
    EXPECT_EQ(log_, "[vesko-signin] adopt: bad-ticket\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_)) << "no folder and no lock file";
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
  EXPECT_TRUE(fake::requests_to("/api/sso/client-session").empty());
}

// The text in error is used twice: as the error's own text and as the end of the expected log
// line.
struct FailCase {
  const char* what;
  Json ticket_route;   // null: the default good answer
  Json session_route;  // null: the default good answer
  const char* error;
};

// Takes WithParamInterface rather than TestWithParam because SigninTasks already brings the
// GoogleTest base class, and a second one would make the fixture ambiguous.
class MintFailure : public SigninTasks, public ::testing::WithParamInterface<FailCase> {};

TEST_P(MintFailure, LeavesTheStoredRecordAndTheLock) {
  store_old_record();
  if (!GetParam().ticket_route.is_null()) {
    // The table leaves out the path, and GetParam returns a const reference, so the path is added
    // to a copy.
    Json r = GetParam().ticket_route;
    r["path"] = "/api/sso/ticket";
    fake::route(r);
  } else {
    good_ticket();
  }
  if (!GetParam().session_route.is_null()) {
    Json r = GetParam().session_route;
    r["path"] = "/api/sso/client-session";
    fake::route(r);
  }
  auto result = logged([&] { return mint_task(dir_, kAccess); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), GetParam().error);
  EXPECT_EQ(log_, std::string("[vesko-signin] mint: ") + GetParam().error + "\n");
  expect_no_secret_in_log();
  expect_no_lock_file();
  // A mint that fails at any step must leave the earlier sign-in usable, so the old refresh token
  // has to be there still, not merely some record.
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refresh_token, kOldRefresh);
}

// A default-constructed Json is null, which is what the is_null checks in the test body look for.
const Json kNull;
// The cases fall into four groups. Statuses 401 and 403 mean refused; 302, 500 and 503 mean
// unavailable; a 200 reply that is not JSON or lacks a needed field means bad-reply; and a
// readable reply whose values the record cannot hold means no-vault.
INSTANTIATE_TEST_SUITE_P(
    Replies, MintFailure,
    ::testing::Values(
        FailCase{"ticket_401", {{"status", 401}, {"body", "no"}}, kNull, "refused"},
        FailCase{"ticket_403", {{"status", 403}, {"body", "no"}}, kNull, "refused"},
        FailCase{"ticket_500", {{"status", 500}, {"body", "down"}}, kNull, "unavailable"},
        FailCase{"ticket_302", {{"status", 302}, {"headers", {{"Location", "/"}}}}, kNull, "unavailable"},
        FailCase{"ticket_not_json", {{"status", 200}, {"body", "<html>"}}, kNull, "bad-reply"},
        FailCase{"ticket_missing", {{"status", 200}, {"json", {{"tikket", "x"}}}}, kNull, "bad-reply"},
        FailCase{"session_401", kNull, {{"status", 401}, {"body", "no"}}, "refused"},
        FailCase{"session_503", kNull, {{"status", 503}, {"body", "later"}}, "unavailable"},
        FailCase{"session_no_user", kNull, {{"json", {{"token", "a"}, {"refreshToken", kRefresh}}}}, "bad-reply"},
        // Readable but beyond the record's limits: the store refuses, not the reply.
        FailCase{"user_id_65", kNull,
                 {{"json", {{"user", {{"id", std::string(65, 'u')}}}, {"token", "a"}, {"refreshToken", kRefresh}}}},
                 "no-vault"},
        FailCase{"refresh_15", kNull,
                 {{"json", {{"user", {{"id", "user-42"}}}, {"token", "a"}, {"refreshToken", std::string(15, 'r')}}}},
                 "no-vault"},
        FailCase{"user_id_bad_char", kNull,
                 {{"json", {{"user", {{"id", "user 42"}}}, {"token", "a"}, {"refreshToken", kRefresh}}}},
                 "no-vault"}),
    [](const auto& info) { return std::string(info.param.what); });

// Gives the same error text as a 500 or 302 reply, so a caller cannot tell from it whether the
// platform answered at all.
TEST_F(SigninTasks, UnreachablePlatformIsUnavailable) {
  fake::route({{"path", "/api/sso/ticket"}, {"drop", true}});
  auto result = logged([&] { return mint_task(dir_, kAccess); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "unavailable");
  expect_no_lock_file();
}

TEST_F(SigninTasks, HeldLockGivesBusyAfterTheWait) {
  store_old_record();
  hold_lock();
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one braced list. Neither needs a capture, because the
  // tokens are namespace-level constants.
  for (auto task : {+[](const std::filesystem::path& d) { return mint_task(d, kAccess); },
                    +[](const std::filesystem::path& d) { return adopt_task(d, kTicket); }}) {
    auto started = std::chrono::steady_clock::now();
    auto result = logged([&] { return task(dir_); });
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "busy");
    // The lower bound shows that the task kept trying for the lock instead of giving up at the
    // first attempt.
    EXPECT_GE(waited, 2900ms);
    // Given up after the wait, not once the lock went stale (20 s).
    EXPECT_LT(waited, 15s);
    EXPECT_TRUE(log_ == "[vesko-signin] mint: busy\n" || log_ == "[vesko-signin] adopt: busy\n") << log_;
    // The other program's lock stays where it is.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "device.lock"));
  }
  // The lock is taken before the first request, so a task that ends as busy has not sent its
  // ticket and the ticket is not used up.
  EXPECT_TRUE(fake::requests_to("/api/sso/ticket").empty());
  EXPECT_TRUE(fake::requests_to("/api/sso/client-session").empty());
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refresh_token, kOldRefresh);
}

// The value inside the result says whether a record was there to remove; finding none is still a
// success. The second run sends no logout, so the total stays at 1.
TEST_F(SigninTasks, ForgetRemovesTheRecordAndAdvancesTheStamp) {
  store_old_record();
  auto removed = logged([&] { return forget_task(dir_); });
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(log_, "[vesko-signin] forget: record removed\n");
  expect_no_secret_in_log();
  expect_no_lock_file();
  const int64_t first = signin::read_signed_out_at(dir_);
  EXPECT_GT(first, 0);
  EXPECT_EQ(fake::requests_to("/api/auth/logout").size(), 1u);

  auto none = logged([&] { return forget_task(dir_); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(log_, "[vesko-signin] forget: no record\n");
  // The stamp must grow strictly, even when two sign-outs follow each other closely, because other
  // programs react only to a stamp greater than the one they last saw.
  EXPECT_GT(signin::read_signed_out_at(dir_), first);
  EXPECT_EQ(fake::requests_to("/api/auth/logout").size(), 1u);
}

// A busy sign-out must not announce itself: the record stays and the stamp still reads 0, the
// value returned when none has been written.
TEST_F(SigninTasks, ForgetWhileLockedIsBusy) {
  store_old_record();
  hold_lock();
  auto result = logged([&] { return forget_task(dir_); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "busy");
  EXPECT_EQ(log_, "[vesko-signin] forget: busy\n");
  EXPECT_TRUE(stored());
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0);
}

// The record is removed and the reply stays what it was; the log says in
// one more line that no other program can notice.
TEST_F(SigninTasks, ForgetWhoseStampCannotBeWrittenSaysSo) {
  store_old_record();
  // A folder in the stamp's place makes the write fail whatever rights the test runs with; a
  // read-only file would not stop root.
  std::filesystem::create_directories(dir_ / "signed-out-at");
  auto result = logged([&] { return forget_task(dir_); });
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_EQ(log_,
            "[vesko-signin] forget: record removed\n"
            "[vesko-signin] forget: other programs were not told: signed-out-at is not a regular file\n");
  EXPECT_FALSE(stored());
  expect_no_lock_file();
}

// With this process's seen value given, the stamp the sign-out wrote is
// accounted for by the time the task returns; without it, it is not.
TEST_F(SigninTasks, ForgetCountsItsStampAsSeenOnlyWhenAsked) {
  std::atomic<int64_t> seen{0};
  // ASSERT_TRUE checks here that the task succeeded, not the bool it carries, which is false
  // because no record was stored.
  ASSERT_TRUE(logged([&] { return forget_task(dir_); }));
  EXPECT_EQ(seen.load(), 0);
  ASSERT_TRUE(logged([&] { return forget_task(dir_, &seen); }));
  EXPECT_EQ(seen.load(), signin::read_signed_out_at(dir_));
  EXPECT_GT(seen.load(), 0);
}

}  // namespace
