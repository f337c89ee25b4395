// Shared set-up of the tests that use the real keyring and the fake platform.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../env_guard.h"
#include "../temp_dir.h"
#include "fake_platform.h"
#include "shared_signin/record.h"
#include "shared_signin/vault.h"

inline const std::string kToken = "refresh-0123456789abcdef";

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A clean keyring entry, a clean platform log and a private sign-in folder.
class SigninSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(signin::delete_shared_record(signin::vault_key()));
    dir_ = folder_.path() / "signin";
    env_.set("VESKO_SIGNIN_DIR", dir_.string());
    env_.unset("VESKO_SHARED_SIGNIN");
  }
  void TearDown() override { (void)signin::delete_shared_record(signin::vault_key()); }

  void store(const std::string& user_id, const std::string& token) {
    auto record = signin::new_shared_record(user_id, token);
    ASSERT_TRUE(record);
    ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), signin::to_json(*record)));
  }
  std::optional<signin::SharedRecord> stored() {
    auto r = signin::read_shared_record(signin::vault_key());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }

  TempDir folder_;
  std::filesystem::path dir_;
  EnvGuard env_;
};
