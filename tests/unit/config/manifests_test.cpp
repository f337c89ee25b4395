// The shape of the permission data compiled into the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "config/embedded.h"

namespace {

using nlohmann::json;

std::string kebab(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

json load_manifests() {
  auto m = vesko::config::manifests();
  EXPECT_TRUE(m.has_value()) << m.error();
  return m ? *m : json::object();
}

// Every command of a manifest has exactly its allow and its deny permission.
void expect_allow_deny_pairs(const std::string& key, const json& permissions, std::set<std::string>& commands) {
  for (const auto& [id, perm] : permissions.items()) {
    const auto& allow = perm.at("commands").at("allow");
    const auto& deny = perm.at("commands").at("deny");
    if (id.starts_with("allow-")) {
      ASSERT_EQ(allow.size(), 1u) << key << " " << id;
      EXPECT_TRUE(deny.empty()) << key << " " << id;
      const std::string c = allow[0];
      EXPECT_EQ(id, "allow-" + kebab(c)) << key;
      EXPECT_TRUE(permissions.contains("deny-" + kebab(c))) << key << " " << c;
      commands.insert(c);
    } else {
      ASSERT_TRUE(id.starts_with("deny-")) << key << " " << id;
      ASSERT_EQ(deny.size(), 1u) << key << " " << id;
      EXPECT_TRUE(allow.empty()) << key << " " << id;
      EXPECT_EQ(id, "deny-" + kebab(deny[0].get<std::string>())) << key;
    }
  }
}

TEST(Manifests, TheSystemsOwnManifest) {
  const json all = load_manifests();
  ASSERT_TRUE(all.contains("__app__"));
  const json& own = all["__app__"];
  EXPECT_FALSE(own.contains("default"));
  EXPECT_FALSE(own.contains("permission_sets"));
  EXPECT_EQ(own.at("permissions").size(), 52u);
  std::set<std::string> commands;
  expect_allow_deny_pairs("__app__", own.at("permissions"), commands);
  EXPECT_EQ(commands.size(), 26u);
  for (const char* c : {"vesko_signin_forget_here", "wyla_set_options", "tts_available", "vesko_update_install"}) {
    EXPECT_TRUE(commands.contains(c)) << c;
  }
}

TEST(Manifests, StockSetsAndTheGeneralDefault) {
  const json all = load_manifests();
  const std::map<std::string, size_t> defaults{{"app", 8},  {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 8},     {"resources", 1},
                                               {"tray", 12}, {"webview", 4},  {"window", 28}};
  size_t total = 0;
  for (const auto& [key, count] : defaults) {
    ASSERT_TRUE(all.contains(key)) << key;
    const json& m = all[key];
    std::set<std::string> commands;
    expect_allow_deny_pairs(key, m.at("permissions"), commands);
    const auto& def = m.at("default");
    EXPECT_EQ(def.size(), count) << key;
    for (const auto& id : def) {
      EXPECT_TRUE(id.get<std::string>().starts_with("allow-")) << key << " " << id;
      EXPECT_TRUE(m["permissions"].contains(id)) << key << " " << id;
    }
    total += def.size();
  }
  EXPECT_EQ(total, 92u);
  // Some sets list commands that their default set leaves out.
  for (const char* key : {"app", "webview", "window"}) {
    EXPECT_GT(all[key]["permissions"].size(), 2 * all[key]["default"].size()) << key;
  }
  for (const char* id : {"allow-set-size", "allow-close", "allow-set-title", "allow-minimize", "allow-set-position"}) {
    EXPECT_TRUE(all["window"]["permissions"].contains(id)) << id;
  }
  EXPECT_TRUE(all["webview"]["permissions"].contains("allow-set-webview-size"));
  EXPECT_TRUE(all["app"]["permissions"].contains("allow-set-theme"));

  std::set<std::string> gathered;
  for (const auto& ref : all.at("core").at("default")) gathered.insert(ref.get<std::string>());
  std::set<std::string> expected;
  for (const auto& [key, count] : defaults) expected.insert(key + ":default");
  EXPECT_EQ(gathered, expected);
}

TEST(Manifests, TheCapability) {
  auto caps = vesko::config::capabilities();
  ASSERT_TRUE(caps.has_value()) << caps.error();
  ASSERT_EQ(caps->size(), 1u);
  const json& cap = (*caps)[0];
  EXPECT_EQ(cap.at("windows"), json({"main", "vesko-battle-*", "private-*"}));
  EXPECT_TRUE(cap.at("webviews").empty());
  EXPECT_EQ(cap.at("local"), true);
  EXPECT_EQ(cap.at("remote").at("urls"), json({"https://app.vesko.io", "https://api.vesko.io", "https://*.vesko.io"}));
  const auto& perms = cap.at("permissions");
  EXPECT_EQ(perms.size(), 27u);
  EXPECT_EQ(perms[0], "core:default");
  for (const auto& p : perms) EXPECT_FALSE(p.get<std::string>().starts_with("deny-")) << p;
}

TEST(Manifests, NoPlaceholderIsLeft) {
  auto caps = vesko::config::capabilities();
  ASSERT_TRUE(caps.has_value());
  const std::string text = caps->dump();
  for (const char* p : {"{platform_host}", "{service_host}", "{platform_domain}"}) {
    EXPECT_EQ(text.find(p), std::string::npos) << p;
  }
}

}  // namespace
