/*
 * Takes the shared record through write, read and delete in the sandbox's credential store and
 * looks at the same entry from outside with secret-tool, so both sides must agree on the
 * attributes and on the exact text. A missing entry or unusable text counts as no record, while a
 * secret that is not UTF-8 or a bus that cannot be reached counts as an error. The bus cases rerun
 * the program as a child, because they need a different environment.
 */
#include "fixture.h"

namespace {

using Vault = SigninSandbox;

const char* kAttrs = "service io.vesko.desktop.signin username shared target default";

// Counts the lines that start with "label = ", one for each item found. The loop needs a line feed
// before the match, so a label at the very start of the output is counted separately: "label =
// a\nlabel = b" gives one from the loop and one from starts_with, so 2.
int items_with_three_attributes() {
  auto r = sandbox::sh(std::string("secret-tool search --all ") + kAttrs + " 2>&1");
  int n = 0;
  for (size_t pos = 0; (pos = r.out.find("\nlabel = ", pos)) != std::string::npos; ++pos) ++n;
  if (r.out.starts_with("label = ")) ++n;
  return n;
}

// Nothing to read and nothing to delete are both successes: r holds a value, and that value is an
// empty optional.
TEST_F(Vault, MissingEntryReadsNoRecordAndDeletes) {
  auto r = signin::read_shared_record(signin::vault_key());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(signin::delete_shared_record(signin::vault_key()));
}

TEST_F(Vault, StoreReadReplaceDelete) {
  auto first = signin::new_shared_record("user-1", kToken);
  ASSERT_TRUE(first);
  ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), signin::to_json(*first)));
  EXPECT_EQ(stored(), first);

  // User and token both differ from the first record, so a field left over from it would fail the
  // comparison.
  auto second = signin::new_shared_record("user-2", kToken + "x");
  ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), signin::to_json(*second)));
  EXPECT_EQ(stored(), second);
  EXPECT_EQ(items_with_three_attributes(), 1);

  // Other programs find it under the three attributes alone.
  auto lookup = sandbox::sh(std::string("secret-tool lookup ") + kAttrs);
  EXPECT_EQ(lookup.out, signin::to_json(*second));

  ASSERT_TRUE(signin::delete_shared_record(signin::vault_key()));
  EXPECT_FALSE(stored());
  EXPECT_EQ(items_with_three_attributes(), 0);
}

TEST_F(Vault, EntryOfAnotherProgramWithOnlyThreeAttributes) {
  std::string json = "{\"v\":1,\"user_id\":\"other\",\"refresh_token\":\"" + kToken + "\",\"updated_at\":5}";
  // printf '%s' adds no line feed, so the secret is exactly the JSON text.
  auto put = sandbox::sh("printf '%s' '" + json + "' | secret-tool store --label=other-program " + kAttrs);
  ASSERT_EQ(put.status, 0) << put.out;
  auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "other");
  EXPECT_EQ(record->updated_at, 5);

  // Writing replaces that entry's secret instead of adding a second entry.
  auto mine = signin::new_shared_record("mine", kToken);
  ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), signin::to_json(*mine)));
  EXPECT_EQ(items_with_three_attributes(), 1);
  EXPECT_EQ(sandbox::sh(std::string("secret-tool lookup ") + kAttrs).out, signin::to_json(*mine));

  ASSERT_TRUE(signin::delete_shared_record(signin::vault_key()));
  EXPECT_NE(sandbox::sh(std::string("secret-tool lookup ") + kAttrs).status, 0);
}

TEST_F(Vault, UnreadableOrOutOfLimitsTextIsNoRecordButIsStoredAsGiven) {
  for (std::string text : {std::string("not json"), "{\"v\":2,\"user_id\":\"u\",\"refresh_token\":\"" + kToken +
                                                        "\",\"updated_at\":1}"}) {
    // The write does not check the text; the limits are applied on reading. The second text is
    // well-formed JSON with the same fields as a good record, but its v is 2 instead of 1.
    ASSERT_TRUE(signin::write_shared_record(signin::vault_key(), text));
    EXPECT_EQ(sandbox::sh(std::string("secret-tool lookup ") + kAttrs).out, text);
    auto r = signin::read_shared_record(signin::vault_key());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << text;
  }
}

TEST_F(Vault, SecretThatIsNotUtf8IsAnError) {
  // The shell's printf turns the octal escapes into the bytes FF and FE, which never occur in
  // UTF-8.
  auto put = sandbox::sh(std::string("printf '\\377\\376' | secret-tool store --label=bad ") + kAttrs);
  ASSERT_EQ(put.status, 0) << put.out;
  auto r = signin::read_shared_record(signin::vault_key());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST(VaultWithoutBus, EveryOperationFailsWithAnErrorAndNothingCrashes) {
  TempDir dir;
  // Without an address GLib would still find $XDG_RUNTIME_DIR/bus.
  std::string no_runtime = " XDG_RUNTIME_DIR=" + dir.path().string();
  // The first prefix leaves no bus address at all, the second names a socket that does not exist.
  // DISPLAY is dropped in both because D-Bus autolaunch depends on it.
  for (std::string prefix : {"env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY" + no_runtime,
                             std::string("env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus")}) {
    auto r = sandbox::rerun_as_child("no-bus", prefix + " VESKO_SIGNIN_DIR=" + (dir.path() / "s").string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("read: error\nwrite: error\ndelete: error\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signout: no-vault\nstamp unchanged: yes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[vesko-signin] start: own sign-in (no-vault)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("address: https://app.vesko.io/app/sleep\n"), std::string::npos) << r.out;
  }
}

}  // namespace
