// Acl::build on small hand-made manifests: references, sets, denials and
// the errors of bad data.
#include <gtest/gtest.h>

#include "appshell/acl.h"

namespace {

using appshell::Acl;
using appshell::Origin;
using nlohmann::json;

// The deny list is written as json::array() because empty braces would not give an empty list.
json allow(const std::string& c) { return {{"commands", {{"allow", {c}}, {"deny", json::array()}}}}; }
json deny(const std::string& c) { return {{"commands", {{"allow", json::array()}, {"deny", {c}}}}}; }

// Three manifests with different roles. Commands of "__app__" are keyed by their bare name
// ("do_it"), the others with the manifest's name in front ("win.title"). "__app__" has no default
// set, which one bad-data case relies on, and "all" has no permissions of its own, only a default
// that points at another manifest's default.
json manifests() {
  return {
      {"__app__", {{"permissions", {{"allow-do-it", allow("do_it")}, {"deny-do-it", deny("do_it")},
                                    {"allow-other", allow("other")}}}}},
      {"win", {{"default", {"allow-title"}},
               {"permissions", {{"allow-title", allow("title")}, {"allow-close", allow("close")},
                                {"deny-close", deny("close")}}},
               {"permission_sets", {{"everything", {"allow-title", "allow-close"}}}}}},
      {"all", {{"default", {"win:default"}}, {"permissions", json::object()}}},
  };
}

// Covers local content and one remote origin at once, so each permission it allows yields two
// grants. The windows argument is a list by default; a test can pass a plain string to get
// malformed data.
json capability(json permissions, json windows = {"main"}) {
  return {{"identifier", "test"},
          {"windows", std::move(windows)},
          {"local", true},
          {"remote", {{"urls", {"https://app.example.test"}}}},
          {"permissions", std::move(permissions)}};
}

const Origin kLocal{true, ""};
// The address has a path while the capability's pattern names only the origin, so a match shows
// that the path does not count.
const Origin kRemote{false, "https://app.example.test/page"};

TEST(AclBuild, ResolvesReferencesAndDefaultSets) {
  // "all:default" leads to "win:default", then to "allow-title" and so to the command "title".
  // With "do_it" that makes two granted commands.
  auto acl = Acl::build(manifests(), json::array({capability({"all:default", "allow-do-it"})}));
  ASSERT_TRUE(acl.has_value()) << acl.error();
  EXPECT_EQ(acl->granted().size(), 2u);
  EXPECT_TRUE(acl->granted().contains("do_it"));
  EXPECT_TRUE(acl->granted().contains("win.title"));
  EXPECT_FALSE(acl->granted().contains("win.close"));
  EXPECT_FALSE(acl->granted().contains("other"));
  // Counts the permissions a manifest defines, granted or not: allow-do-it, deny-do-it and
  // allow-other make three. Default and named sets are not counted, and an unknown manifest gives
  // 0 rather than an error.
  EXPECT_EQ(acl->permission_count("__app__"), 3u);
  EXPECT_EQ(acl->permission_count("win"), 3u);
  EXPECT_EQ(acl->permission_count("nothing"), 0u);
}

TEST(AclBuild, GrantsFollowTheCapabilityOrigins) {
  auto acl = Acl::build(manifests(), json::array({capability({"allow-do-it"})}));
  ASSERT_TRUE(acl.has_value()) << acl.error();
  const auto& grants = acl->granted().at("do_it");
  // The local grant comes first, then one for each remote address. The size is asserted because
  // the lines below index into the list.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_TRUE(grants[0].local);
  EXPECT_FALSE(grants[0].remote.has_value());
  EXPECT_FALSE(grants[1].local);
  ASSERT_TRUE(grants[1].remote.has_value());
  EXPECT_EQ(grants[1].remote->pattern(), "https://app.example.test");

  EXPECT_TRUE(acl->allowed("do_it", "main", kLocal));
  EXPECT_TRUE(acl->allowed("do_it", "main", kRemote));
  // The capability names only the window "main", so even local content is refused elsewhere.
  EXPECT_FALSE(acl->allowed("do_it", "other-window", kLocal));
  EXPECT_FALSE(acl->allowed("do_it", "main", Origin{false, "https://elsewhere.test/"}));
  // A remote page is never taken for local content, nor the other way round.
  EXPECT_FALSE(acl->allowed("do_it", "main", Origin{false, ""}));
  // "other" has a permission in the manifest, but no capability refers to it; being defined is not
  // being granted.
  EXPECT_FALSE(acl->allowed("other", "main", kLocal));
  EXPECT_FALSE(acl->allowed("", "main", kLocal));
}

TEST(AclBuild, NamedSetsExpand) {
  // The set holds both allow-title and allow-close, so "close", which the default set leaves out,
  // becomes callable here.
  auto acl = Acl::build(manifests(), json::array({capability({"win:everything"})}));
  ASSERT_TRUE(acl.has_value()) << acl.error();
  EXPECT_TRUE(acl->allowed("win.close", "main", kLocal));
  EXPECT_TRUE(acl->allowed("win.title", "main", kLocal));
}

TEST(AclBuild, DenyWins) {
  // "close" is allowed through the set and denied by name within one capability. The denial wins
  // for that command alone, and "title" from the same set stays granted.
  auto acl = Acl::build(manifests(), json::array({capability({"win:everything", "win:deny-close"}),
                                                  capability({"allow-do-it"}, {"*"})}));
  ASSERT_TRUE(acl.has_value()) << acl.error();
  EXPECT_FALSE(acl->allowed("win.close", "main", kLocal));
  EXPECT_TRUE(acl->allowed("win.title", "main", kLocal));

  // The denial sits in a capability for the window "unrelated" and still blocks "do_it" in "main":
  // a denial holds for every window, not just those its capability lists.
  auto denied_elsewhere = Acl::build(manifests(), json::array({capability({"allow-do-it"}),
                                                               capability({"deny-do-it"}, {"unrelated"})}));
  ASSERT_TRUE(denied_elsewhere.has_value());
  EXPECT_FALSE(denied_elsewhere->allowed("do_it", "main", kLocal));
}

TEST(AclBuild, CapabilityWithoutOriginsGrantsNothingCallable) {
  // With neither "local" nor "remote" the data is still valid, so the build succeeds, but no
  // origin can match.
  json cap = {{"identifier", "bare"}, {"windows", {"main"}}, {"permissions", {"allow-do-it"}}};
  auto acl = Acl::build(manifests(), json::array({cap}));
  ASSERT_TRUE(acl.has_value()) << acl.error();
  EXPECT_FALSE(acl->allowed("do_it", "main", kLocal));
  EXPECT_FALSE(acl->allowed("do_it", "main", kRemote));
}

TEST(AclBuild, BadDataIsAnError) {
  // Each row spoils one thing, and `what` names the row when a check fails. Rows with broken
  // manifests mostly pass an empty capability list, so the error has to come from the manifests.
  // The self-including set must end in an error, not in endless expansion.
  struct Case {
    const char* what;
    json manifests, capabilities;
  } cases[] = {
      {"unknown permission", manifests(), json::array({capability({"allow-nothing"})})},
      {"unknown manifest", manifests(), json::array({capability({"nowhere:allow-x"})})},
      {"default of a manifest without one", manifests(), json::array({capability({"__app__:default"})})},
      {"bad window pattern", manifests(), json::array({capability({"allow-do-it"}, {""})})},
      {"bad page pattern", manifests(),
       json::array({json{{"windows", {"main"}}, {"remote", {{"urls", {"app.example.test"}}}},
                         {"permissions", {"allow-do-it"}}}})},
      {"page pattern with a path", manifests(),
       json::array({json{{"windows", {"main"}}, {"remote", {{"urls", {"https://a.test/x"}}}},
                         {"permissions", {"allow-do-it"}}}})},
      {"capabilities not a list", manifests(), json::object()},
      {"manifests not an object", json::array(), json::array()},
      {"permission without commands", json{{"m", {{"permissions", {{"p", json::object()}}}}}}, json::array()},
      {"command list of numbers", json{{"m", {{"permissions", {{"p", {{"commands", {{"allow", {1}}}}}}}}}}},
       json::array()},
      {"windows not a list", manifests(), json::array({capability({"allow-do-it"}, "main")})},
      {"permissions missing", manifests(), json::array({json{{"windows", {"main"}}, {"local", true}}})},
      {"local not a boolean", manifests(),
       json::array({json{{"windows", {"main"}}, {"local", "yes"}, {"permissions", {"allow-do-it"}}}})},
      {"self-including set",
       json{{"m", {{"permissions", json::object()}, {"permission_sets", {{"loop", {"m:loop"}}}}}}},
       json::array({capability({"m:loop"})})},
  };
  for (const auto& c : cases) {
    auto acl = Acl::build(c.manifests, c.capabilities);
    EXPECT_FALSE(acl.has_value()) << c.what;
    // EXPECT_FALSE does not leave the loop, and error() may be read only on a failed result, hence
    // the second test.
    if (!acl) {
      EXPECT_FALSE(acl.error().empty()) << c.what;
    }
  }
}

TEST(AclBuild, ErrorNamesTheBadPattern) {
  auto acl = Acl::build(manifests(), json::array({json{{"windows", {"main"}},
                                                       {"remote", {{"urls", {"https://app.example.test/path"}}}},
                                                       {"permissions", {"allow-do-it"}}}}));
  ASSERT_FALSE(acl.has_value());
  // The message must quote the whole pattern, path included, so that the bad entry can be found in
  // the configuration.
  EXPECT_NE(acl.error().find("https://app.example.test/path"), std::string::npos) << acl.error();
}

}  // namespace
