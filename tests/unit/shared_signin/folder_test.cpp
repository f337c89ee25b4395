/*
 * Pins how the sign-in folder is chosen from the environment: an explicit folder wins, then the
 * runtime directory, then the temporary one, and the last two get a subfolder named by a hash of
 * HOME. Each SigninDir test sets its variables through an EnvGuard before calling signin_dir.
 */
#include <gtest/gtest.h>

#include "env_guard.h"
#include "shared_signin/folder.h"

namespace {

TEST(HomeHash, KnownValues) {
  EXPECT_EQ(signin::home_hash("/home/user"), 0x09ba673du);
  EXPECT_EQ(signin::home_hash(""), 0x84222325u);
}

TEST(SigninDir, ExplicitFolderIsUsedAsGiven) {
  EnvGuard env;
  // A relative folder comes back unchanged: not made absolute, and with no hash suffix.
  env.set("VESKO_SIGNIN_DIR", "relative/dir");
  env.set("XDG_RUNTIME_DIR", "/run/user/1");
  EXPECT_EQ(signin::signin_dir(), "relative/dir");
  env.set("VESKO_SIGNIN_DIR", "/abs/x");
  EXPECT_EQ(signin::signin_dir(), "/abs/x");
}

TEST(SigninDir, EmptyExplicitFolderIsIgnored) {
  EnvGuard env;
  env.set("VESKO_SIGNIN_DIR", "");
  env.set("XDG_RUNTIME_DIR", "/run/user/1");
  env.set("HOME", "/home/user");
  EXPECT_EQ(signin::signin_dir(), "/run/user/1/vesko-signin-09ba673d");
}

TEST(SigninDir, EmptyRuntimeDirFallsToTemporaryFolder) {
  EnvGuard env;
  env.unset("VESKO_SIGNIN_DIR");
  env.set("XDG_RUNTIME_DIR", "");
  env.set("HOME", "/home/user");
  env.set("TMPDIR", "/var/tmp/x");
  EXPECT_EQ(signin::signin_dir(), "/var/tmp/x/vesko-signin-09ba673d");
  env.unset("TMPDIR");
  EXPECT_EQ(signin::signin_dir(), "/tmp/vesko-signin-09ba673d");
  env.set("TMPDIR", "");
  EXPECT_EQ(signin::signin_dir(), "/tmp/vesko-signin-09ba673d");
}

TEST(SigninDir, HomeUnsetEmptyOrNotUtf8HashesNothing) {
  EnvGuard env;
  env.unset("VESKO_SIGNIN_DIR");
  env.set("XDG_RUNTIME_DIR", "/r");
  env.unset("HOME");
  EXPECT_EQ(signin::signin_dir(), "/r/vesko-signin-84222325");
  env.set("HOME", "");
  EXPECT_EQ(signin::signin_dir(), "/r/vesko-signin-84222325");
  // The byte 0xff never occurs in UTF-8, so this HOME gives the suffix KnownValues expects for
  // empty text.
  env.set("HOME", "/home/\xff");
  EXPECT_EQ(signin::signin_dir(), "/r/vesko-signin-84222325");
}

}  // namespace
