// The permission tables built from the configuration compiled into the
// program.
#include <gtest/gtest.h>

#include <string>

#include "appshell/acl.h"
#include "config/constants.h"
#include "config/embedded.h"

namespace {

using appshell::Acl;
using appshell::Origin;

// These 26 names are the whole set of granted commands without a dot in their key; Shape shows
// this by counting. A new command must be added here and to the totals in Shape.
const char* const kSystemCommands[] = {
    "vesko_app_ready",     "vesko_gate_open",        "vesko_gate_show",        "tts_available",
    "tts_speak",           "tts_stop",               "vesko_window_ctl",       "vesko_open_window",
    "vesko_open_app_window", "vesko_signin_state",   "vesko_signin_mint",      "vesko_signin_share",
    "vesko_signin_forget", "vesko_signin_forget_here", "vesko_korvel_begin",   "vesko_korvel_chunk",
    "vesko_korvel_cancel", "vesko_korvel_install",   "vesko_korvel_installed", "vesko_korvel_launch",
    "vesko_update_begin",  "vesko_update_chunk",     "vesko_update_install",   "wyla_devtools",
    "wyla_private_window", "wyla_set_options",
};

// The table is built once and shared by all tests of the suite, which only read it.
class GrantedTable : public testing::Test {
 protected:
  // Each ASSERT returns at once on failure, so no step reads the value of a failed result and acl_
  // stays null.
  static void SetUpTestSuite() {
    auto manifests = vesko::config::manifests();
    ASSERT_TRUE(manifests.has_value()) << manifests.error();
    auto capabilities = vesko::config::capabilities();
    ASSERT_TRUE(capabilities.has_value()) << capabilities.error();
    auto built = Acl::build(*manifests, *capabilities);
    ASSERT_TRUE(built.has_value()) << built.error();
    acl_ = new Acl(std::move(*built));
  }
  // Deleting a null pointer does nothing, so this also holds after a set-up that stopped early.
  static void TearDownTestSuite() {
    delete acl_;
    acl_ = nullptr;
  }
  static std::string https(std::string_view host, std::string_view path = "/app/sleep") {
    return "https://" + std::string(host) + std::string(path);
  }
  static Origin remote(const std::string& address) { return Origin{false, address}; }
  static inline Acl* acl_ = nullptr;
};

TEST_F(GrantedTable, Shape) {
  const auto& table = acl_->granted();
  EXPECT_EQ(table.size(), 118u);
  size_t labels = 0, pages = 0, stock = 0;
  for (const auto& [key, grants] : table) {
    // Stock commands carry their manifest's name and a dot, as in "window.close"; the program's
    // own commands have no dot.
    if (key.find('.') != std::string::npos) ++stock;
    // One local grant and three remote ones. This is an ASSERT because grants 0 to 3 are indexed
    // below.
    ASSERT_EQ(grants.size(), 4u) << key;
    EXPECT_TRUE(grants[0].local) << key;
    EXPECT_FALSE(grants[0].remote.has_value()) << key;
    const char* remote_patterns[] = {"https://app.vesko.io", "https://api.vesko.io", "https://*.vesko.io"};
    for (size_t i = 1; i < 4; ++i) {
      EXPECT_FALSE(grants[i].local) << key;
      ASSERT_TRUE(grants[i].remote.has_value()) << key;
      // Grant 0 is the local one, so remote grant i belongs to pattern i - 1. The order is part of
      // what is checked.
      EXPECT_EQ(grants[i].remote->pattern(), remote_patterns[i - 1]) << key;
      ++pages;
    }
    for (const auto& g : grants) {
      ASSERT_EQ(g.windows.size(), 3u) << key;
      EXPECT_EQ(g.windows[0].pattern(), "main");
      EXPECT_EQ(g.windows[1].pattern(), "vesko-battle-*");
      EXPECT_EQ(g.windows[2].pattern(), "private-*");
      EXPECT_TRUE(g.webviews.empty()) << key;
      labels += g.windows.size();
    }
  }
  // The other 118 - 92 = 26 keys are the program's own commands.
  EXPECT_EQ(stock, 92u);
  // 118 commands with 4 grants of 3 window patterns each give 1416.
  EXPECT_EQ(labels, 1416u);
  // 118 commands with 3 remote grants each give 354.
  EXPECT_EQ(pages, 354u);
  // As 26 distinct names are found among exactly 26 keys without a dot, the list and the table
  // agree in both directions.
  for (const char* c : kSystemCommands) EXPECT_TRUE(table.contains(c)) << c;
}

TEST_F(GrantedTable, ManifestSizes) {
  // Twice the 26 names in kSystemCommands.
  EXPECT_EQ(acl_->permission_count("__app__"), 52u);
  // Every stock set also lists commands outside its default set.
  EXPECT_GT(acl_->permission_count("window"), 2u * 28u);
  EXPECT_GT(acl_->permission_count("webview"), 2u * 4u);
  EXPECT_GT(acl_->permission_count("app"), 2u * 8u);
}

TEST_F(GrantedTable, PatternsComeFromTheConstants) {
  // One entry is enough, because Shape checks that all entries carry the same patterns. Shape
  // spells the hosts out; this test ties them to the constants, so changing only one side fails.
  const auto& grants = acl_->granted().begin()->second;
  EXPECT_EQ(grants[1].remote->pattern(), "https://" + std::string(vesko::kPlatformHost));
  EXPECT_EQ(grants[2].remote->pattern(), "https://" + std::string(vesko::kServiceHost));
  EXPECT_EQ(grants[3].remote->pattern(), "https://*." + std::string(vesko::kPlatformDomain));
}

TEST_F(GrantedTable, GrantedWindowsAndPages) {
  // The pages show that path, query and fragment do not matter, that "*" spans more than one host
  // label ("deep.sub") and that the case of the host is ignored.
  const std::string pages[] = {https("app.vesko.io"), https("api.vesko.io", "/"), https("sub.vesko.io", "/x?y#z"),
                               https("deep.sub.vesko.io", "/app/korvel-desktop"), "https://APP.VESKO.IO"};
  // "vesko-battle-" and "private-" are accepted because "*" also matches nothing.
  for (const char* window : {"main", "vesko-battle-1", "vesko-battle-", "private-", "private-abc"}) {
    for (const char* c : kSystemCommands) {
      EXPECT_TRUE(acl_->allowed(c, window, Origin{true, ""})) << c << " local in " << window;
      for (const auto& page : pages) EXPECT_TRUE(acl_->allowed(c, window, remote(page))) << c << " " << page;
    }
    EXPECT_TRUE(acl_->allowed("event.listen", window, remote(https("app.vesko.io"))));
    EXPECT_TRUE(acl_->allowed("window.is_maximized", window, remote(https("app.vesko.io"))));
  }
}

TEST_F(GrantedTable, RefusedWindowsAndPages) {
  const std::string panel = https("app.vesko.io");
  // The default label of further windows matches no pattern.
  for (const char* c : {"tts_available", "vesko_app_ready", "event.listen", "wyla_devtools"}) {
    // Near misses of the three patterns: other case, a trailing space, no text, a missing hyphen,
    // and text before the prefix. Local content gets no exception from the window check.
    for (const char* window : {"vesko-game", "Main", "main ", "", "vesko-battle", "privatex", "xprivate-1"}) {
      EXPECT_FALSE(acl_->allowed(c, window, remote(panel))) << c << " in " << window;
      EXPECT_FALSE(acl_->allowed(c, window, Origin{true, ""})) << c << " local in " << window;
    }
  }
  const std::string refused_pages[] = {
      "https://vesko.io/app/sleep",   "http://app.vesko.io/app/sleep", "http://sub.vesko.io/",
      "https://notvesko.io/",         "https://other.test/",           "https://sub.other.test/",
      "https://app.vesko.io.other.test/", "https://app.vesko.io:8443/", "veskoapp://localhost/index.html",
      "about:blank",                  "",                              "garbage",
  };
  for (const auto& page : refused_pages) {
    EXPECT_FALSE(acl_->allowed("tts_speak", "main", remote(page))) << page;
    EXPECT_FALSE(acl_->allowed("event.listen", "main", remote(page))) << page;
  }
}

TEST_F(GrantedTable, StockCommandsOutsideTheDefaultSetsAreRefused) {
  // After the stock commands come malformed keys: a prefix with no command, a manifest name alone,
  // and a command without its prefix. "set_size" must not be taken for "window.set_size".
  for (const char* key : {"window.set_size", "window.close", "window.set_title", "window.minimize",
                          "window.set_position", "webview.set_webview_size", "app.set_theme", "unknown",
                          "window.", "event", "set_size", "vesko_unknown"}) {
    EXPECT_FALSE(acl_->allowed(key, "main", remote(https("app.vesko.io")))) << key;
    EXPECT_FALSE(acl_->allowed(key, "main", Origin{true, ""})) << key;
  }
}

}  // namespace
