/*
 * Runs signin::sign_out_shared against a sandboxed secret store and a fake server, and checks what
 * it leaves behind. The tests seed state with store() or by placing files in dir_, call
 * sign_out(), then compare the result with the stored record, the logged requests and the
 * signed-out-at stamp. A held lock or a linked folder must end the call before any of these
 * change; a stamp that can't be written must not stop the removal.
 */
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <vector>

#include "../planted.h"
#include "fixture.h"
#include "shared_signin/record.h"
#include "shared_signin/signout.h"
#include "shared_signin/stamp.h"

using namespace std::chrono_literals;

namespace {

class SignOut : public SigninSandbox {
 protected:
  // Builds a new context for each call, so two sign-outs in one test share no context object. Only
  // lock_wait is replaced, which lets a test shorten the wait for device.lock.
  std::expected<signin::SignedOut, signin::SigninError> sign_out(
      std::chrono::nanoseconds lock_wait = signin::kLockWait) {
    signin::SharedSignin ctx = signin::make_shared_signin();
    ctx.lock_wait = lock_wait;
    return signin::sign_out_shared(ctx);
  }
  // Gives the raw text with its trailing newline, so a test can check the exact file format and
  // not just the parsed number.
  std::string stamp_text() { return read_text(dir_ / "signed-out-at"); }
};

TEST_F(SignOut, NoEntrySendsNothingAndStillAdvancesTheStamp) {
  // Read before the call to give the stamp a lower bound.
  int64_t before = signin::now_ms();
  auto r = sign_out();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, signin::SignedOut{});
  EXPECT_TRUE(fake::log().empty());
  int64_t stamp = signin::read_signed_out_at(dir_);
  EXPECT_GE(stamp, before);
  EXPECT_EQ(stamp_text(), std::to_string(stamp) + "\n");
  // The lock is the existence of this file, so one left behind would make the next sign-out wait
  // and end as busy.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));
}

TEST_F(SignOut, StoredRecordIsLoggedOutEverywhereAndDeleted) {
  store("user-1", kToken);
  auto r = sign_out();
  ASSERT_TRUE(r);
  // The second member holds the reason why the stamp was not written; nullopt means that it was.
  EXPECT_EQ(*r, (signin::SignedOut{true, std::nullopt}));
  auto logout = fake::requests_to("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  // Compared as text, so key order and spacing count too.
  EXPECT_EQ(logout[0]["body"], "{\"everywhere\":true,\"refreshToken\":\"" + kToken + "\"}");
  EXPECT_FALSE(stored());
  EXPECT_GT(signin::read_signed_out_at(dir_), 0);
}

TEST_F(SignOut, InvalidStoredEntryIsDeletedWithoutARequest) {
  // Written past store(), so that an entry sits under the key but does not parse as a record.
  ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), "{\"v\":2}"));
  auto r = sign_out();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->removed);
  EXPECT_TRUE(fake::log().empty());
  // Asks the secret store itself: an entry that is present but invalid would still print something
  // here.
  EXPECT_EQ(sandbox::sh("secret-tool lookup service io.vesko.desktop.signin username shared target default").out, "");
}

TEST_F(SignOut, RefusedOrFailingLogoutStillSignsOut) {
  // Each round stores the record anew, because the round before has deleted it.
  for (int status : {401, 500}) {
    store("user-1", kToken);
    fake::route({{"path", "/api/auth/logout"}, {"status", status}});
    auto r = sign_out();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->removed) << status;
    EXPECT_FALSE(stored());
  }
}

TEST_F(SignOut, StampRuleNextIsMaxOfNowAndPreviousPlusOne) {
  std::filesystem::create_directories(dir_);
  // One hour ahead in milliseconds, so "previous plus one" beats the clock: a stamp of T+3600000
  // becomes T+3600001, then T+3600002 after the second sign-out.
  int64_t ahead = signin::now_ms() + 3'600'000;
  ASSERT_TRUE(signin::write_signed_out_at(dir_, ahead));
  ASSERT_TRUE(sign_out());
  EXPECT_EQ(stamp_text(), std::to_string(ahead + 1) + "\n");
  ASSERT_TRUE(sign_out());
  EXPECT_EQ(signin::read_signed_out_at(dir_), ahead + 2);

  // Text that is no number can't serve as a previous stamp, so the result must fall back to the
  // clock, between the two readings around the call.
  std::ofstream(dir_ / "signed-out-at", std::ios::trunc) << "garbage";
  int64_t before = signin::now_ms();
  ASSERT_TRUE(sign_out());
  int64_t stamp = signin::read_signed_out_at(dir_);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, signin::now_ms());
}

// Both calls may fall within the same millisecond; the plus one keeps the second stamp larger even
// then.
TEST_F(SignOut, TwoInARowGiveStrictlyGrowingStamps) {
  ASSERT_TRUE(sign_out());
  int64_t first = signin::read_signed_out_at(dir_);
  ASSERT_TRUE(sign_out());
  EXPECT_GT(signin::read_signed_out_at(dir_), first);
}

TEST_F(SignOut, StampFileMode0666BeforeTheMask) {
  // With an empty mask the file's mode shows exactly what was asked for at creation. The mask
  // belongs to the whole process, so it is put back before the first assertion that could leave
  // the test early.
  mode_t old = ::umask(0);
  auto r = sign_out();
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "signed-out-at").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// The record is gone all the same, but the result says why no other
// program can notice; what sits at the stamp's name stays as it was.
TEST_F(SignOut, StampThatCannotBeWrittenIsReportedAfterTheRemoval) {
  for (const auto& c : non_regular_files()) {
    SCOPED_TRACE(c.what);
    // Clears the previous round's planted entry, without which the count of one at the end of the
    // loop would not hold.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    c.plant(dir_ / "signed-out-at");
    store("user-1", kToken);
    // Opening a named pipe to write would wait for a reader for ever.
    auto start = std::chrono::steady_clock::now();
    auto r = sign_out();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (signin::SignedOut{true, "signed-out-at is not a regular file"}));
    EXPECT_FALSE(stored());
    // symlink_status does not follow links, so a planted link is judged as itself and not by its
    // target.
    EXPECT_NE(std::filesystem::symlink_status(dir_ / "signed-out-at").type(), std::filesystem::file_type::regular);
    // Nothing but the planted entry is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
  }
}

TEST_F(SignOut, HeldLockGivesBusyAndChangesNothing) {
  store("user-1", kToken);
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "device.lock") << "1\n";
  auto start = std::chrono::steady_clock::now();
  auto r = sign_out(300ms);
  // Busy may be reported only after the full wait, not at the first failed try.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), signin::SigninError::busy());
  EXPECT_EQ(r.error().to_string(), "busy");
  EXPECT_TRUE(stored());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "signed-out-at"));
  EXPECT_TRUE(fake::log().empty());
  // This call never got the lock, so it must not remove the file of whoever holds it.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "device.lock"));
}

TEST_F(SignOut, FolderThatIsASymbolicLinkIsBusyAndUntouched) {
  store("user-1", kToken);
  auto real = folder_.path() / "real";
  std::filesystem::create_directory(real);
  // Here dir_ itself is the link. An empty target afterwards shows that neither lock nor stamp was
  // written through it.
  std::filesystem::create_directory_symlink(real, dir_);
  auto r = sign_out();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "busy");
  EXPECT_TRUE(std::filesystem::is_empty(real));
  EXPECT_TRUE(stored());
}

}  // namespace
