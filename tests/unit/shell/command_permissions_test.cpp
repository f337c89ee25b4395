// The command table against the permission data: every row has its allow-
// and its deny- permission in the application's own manifest and its allow-
// permission in the capability, and the data names no command besides the
// rows and the granted names that have none.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "config/embedded.h"
#include "shell/dispatcher.h"

namespace {

using nlohmann::json;

// Granted to the panel's pages, answered with the shell's not-found text.
const std::set<std::string> kGrantedWithoutCommand = {"wyla_devtools", "wyla_private_window", "wyla_set_options"};

std::string kebab(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

json own_permissions() {
  auto manifests = vesko::config::manifests();
  EXPECT_TRUE(manifests.has_value()) << manifests.error();
  if (!manifests || !manifests->contains("__app__")) return json::object();
  return (*manifests)["__app__"].value("permissions", json::object());
}

json capability_permissions() {
  auto capabilities = vesko::config::capabilities();
  EXPECT_TRUE(capabilities.has_value()) << capabilities.error();
  if (!capabilities || capabilities->size() != 1) return json::array();
  return (*capabilities)[0].value("permissions", json::array());
}

TEST(CommandPermissions, EveryRowHasItsAllowAndDenyPermission) {
  const json permissions = own_permissions();
  for (const Command& row : command_table()) {
    const std::string name(row.name);
    const std::string allow = "allow-" + kebab(name), deny = "deny-" + kebab(name);
    ASSERT_TRUE(permissions.contains(allow)) << name;
    ASSERT_TRUE(permissions.contains(deny)) << name;
    EXPECT_EQ(permissions[allow].at("commands").at("allow"), json::array({name}));
    EXPECT_EQ(permissions[allow].at("commands").at("deny"), json::array());
    EXPECT_EQ(permissions[deny].at("commands").at("allow"), json::array());
    EXPECT_EQ(permissions[deny].at("commands").at("deny"), json::array({name}));
  }
}

TEST(CommandPermissions, TheManifestNamesOnlyTheRowsAndTheGrantsWithoutCommand) {
  std::set<std::string> expected = kGrantedWithoutCommand;
  for (const Command& row : command_table()) expected.emplace(row.name);
  const json permissions = own_permissions();
  std::set<std::string> named;
  for (const auto& [id, permission] : permissions.items()) {
    for (const char* list : {"allow", "deny"})
      for (const auto& command : permission.at("commands").at(list)) named.insert(command.get<std::string>());
  }
  EXPECT_EQ(named, expected);
}

TEST(CommandPermissions, TheCapabilityGrantsEveryRowAndDeniesNone) {
  const json permissions = capability_permissions();
  std::set<std::string> granted;
  for (const auto& permission : permissions) {
    const std::string id = permission.get<std::string>();
    if (id.find(':') != std::string::npos) continue;  // the shell's stock sets
    EXPECT_TRUE(id.starts_with("allow-")) << id;
    granted.insert(id);
  }
  std::set<std::string> expected;
  for (const Command& row : command_table()) expected.insert("allow-" + kebab(row.name));
  for (const std::string& name : kGrantedWithoutCommand) expected.insert("allow-" + kebab(name));
  EXPECT_EQ(granted, expected);
}

}  // namespace
