// The credential store as a desktop can leave it: stopped by SIGSTOP (it
// holds the bus name but answers nothing) and locked (an unlock needs the
// user). Every call ends within its bound as "unreachable"; only the
// operations that must have the secret ever ask for an unlock.

#include <signal.h>

#include <chrono>
#include <functional>
#include <string>

#include "fixture.h"
#include "shared_signin/context.h"
#include "shared_signin/signout.h"
#include "shared_signin/stamp.h"
#include "shared_signin/startup.h"
#include "shared_signin/vault.h"
#include "store_edges.h"

using namespace std::chrono_literals;

namespace {

using signin::StorePrompt;

const std::string kNoAnswer = "the credential store did not answer in time";
const std::string kLocked = "the credential store is locked";
const std::string kStart = "https://app.vesko.io/app/sleep?x=1";

// The store's own bound, with room for a loaded machine; D-Bus's default
// time-out, which the calls used to wait out, is 25 s.
constexpr auto kWithinBound = 20s;

template <class Call>
auto timed(Call call, std::chrono::steady_clock::duration& took) {
  auto start = std::chrono::steady_clock::now();
  auto result = call();
  took = std::chrono::steady_clock::now() - start;
  return result;
}

std::string error_of(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }
std::string error_of(const std::expected<std::optional<signin::SharedRecord>, std::string>& r) {
  return r ? "ok" : r.error();
}

class HungStore : public SigninSandbox {
 protected:
  void SetUp() override {
    SigninSandbox::SetUp();
    store("user-1", kToken);
    keyring_ = store_edges::secret_service_pid();
    ASSERT_GT(keyring_, 0);
    ASSERT_EQ(::kill(keyring_, SIGSTOP), 0);
  }
  void TearDown() override {
    if (keyring_ > 0) ::kill(keyring_, SIGCONT);
    SigninSandbox::TearDown();
  }
  pid_t keyring_ = 0;
};

TEST_F(HungStore, EveryStoreCallEndsAsUnreachableWithinItsBound) {
  const std::string json = signin::to_json(*signin::new_shared_record("user-2", kToken));
  struct Case {
    const char* what;
    std::function<std::string()> call;
  };
  const Case cases[] = {
      {"read for a report", [] { return error_of(signin::read_shared_record(signin::vault_key())); }},
      {"read that may prompt",
       [] { return error_of(signin::read_shared_record(signin::vault_key(), StorePrompt::Allowed)); }},
      {"write", [&] { return error_of(signin::write_shared_record(signin::vault_key(), json, StorePrompt::Allowed)); }},
      {"delete", [] { return error_of(signin::delete_shared_record(signin::vault_key(), StorePrompt::Allowed)); }},
  };
  for (const Case& c : cases) {
    std::chrono::steady_clock::duration took{};
    EXPECT_EQ(timed(c.call, took), kNoAnswer) << c.what;
    EXPECT_LT(took, kWithinBound) << c.what;
  }
}

TEST_F(HungStore, SignOutAndHandOffGiveUpOnTheStore) {
  std::chrono::steady_clock::duration took{};
  signin::SharedSignin ctx = signin::make_shared_signin();
  auto out = timed([&] { return signin::sign_out_shared(ctx); }, took);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), signin::SigninError::no_vault());
  EXPECT_LT(took, kWithinBound);
  EXPECT_EQ(signin::read_signed_out_at(dir_), 0) << "no stamp for a sign-out that did not happen";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.lock"));

  EXPECT_EQ(timed([] { return signin::startup_handoff(kStart); }, took), kStart);
  EXPECT_LT(took, kWithinBound);
  EXPECT_TRUE(fake::log().empty()) << "no refresh without the record";
}

TEST_F(HungStore, TheStoreIsUsedAgainOnceItAnswers) {
  EXPECT_EQ(error_of(signin::read_shared_record(signin::vault_key())), kNoAnswer);
  ASSERT_EQ(::kill(keyring_, SIGCONT), 0);
  auto record = signin::read_shared_record(signin::vault_key());
  ASSERT_TRUE(record) << record.error();
  ASSERT_TRUE(*record);
  EXPECT_EQ((*record)->user_id, "user-1");
}

// One record stored, then the collection locked for the rest of the run.
class LockedStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(signin::delete_shared_record(signin::vault_key()));
    auto record = signin::new_shared_record("user-1", kToken);
    ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), signin::to_json(*record)));
    store_edges::lock_default_collection();
  }
  void SetUp() override {
    fake::reset();
    env_.set("VESKO_SIGNIN_DIR", (folder_.path() / "signin").string());
    env_.unset("VESKO_SHARED_SIGNIN");
  }

  store_edges::PromptCalls prompts_;
  TempDir folder_;
  EnvGuard env_;
};

TEST_F(LockedStore, ReportsAndTheHandOffNeverAskForAnUnlock) {
  const std::string json = signin::to_json(*signin::new_shared_record("user-2", kToken));
  EXPECT_EQ(error_of(signin::read_shared_record(signin::vault_key())), kLocked);
  EXPECT_NE(error_of(signin::write_shared_record(signin::vault_key(), json)), "ok");
  EXPECT_NE(error_of(signin::delete_shared_record(signin::vault_key())), "ok")
      << "a locked entry that stays is no deletion";
  EXPECT_EQ(signin::startup_handoff(kStart), kStart);
  EXPECT_EQ(prompts_.count(), 0);
  EXPECT_TRUE(fake::log().empty());
  // The entry is still there, still locked.
  EXPECT_EQ(error_of(signin::read_shared_record(signin::vault_key())), kLocked);
}

TEST_F(LockedStore, TheSignOutAsksAndADismissedPromptEndsIt) {
  // The sandbox has no one to answer, so the store dismisses the prompt.
  EXPECT_EQ(error_of(signin::read_shared_record(signin::vault_key(), StorePrompt::Allowed)), kLocked);
  EXPECT_GE(prompts_.count(), 1);

  signin::SharedSignin ctx = signin::make_shared_signin();
  auto out = signin::sign_out_shared(ctx);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), signin::SigninError::no_vault());
  EXPECT_GE(prompts_.count(), 2);
  EXPECT_EQ(signin::read_signed_out_at(ctx.dir), 0);
  EXPECT_TRUE(fake::log().empty()) << "no logout without the token";
}

}  // namespace
