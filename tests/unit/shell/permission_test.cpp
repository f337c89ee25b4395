/*
 * Checks that a page matches the permission host only when its parsed host is the same, so
 * subdomains, parent domains and longer names fail.
 */
#include <gtest/gtest.h>

#include "shell/media_permissions.h"

namespace {

TEST(PermissionHost, OnlyThePanelHostMatchesWhateverSchemeOrPort) {
  PermissionHost panel{"app.vesko.io"};
  struct Case {
    const char* page;
    bool matches;
  };
  // Scheme, port and letter case don't matter, and a lone "%" must not stop the address from
  // parsing.
  for (const Case& c : {Case{"https://app.vesko.io/app/sleep", true}, Case{"http://app.vesko.io/", true},
                        Case{"https://app.vesko.io:8443/x?y#z", true}, Case{"https://APP.vesko.io/", true},
                        Case{"https://api.vesko.io/app/sleep", false}, Case{"https://vesko.io/", false},
                        Case{"https://sub.app.vesko.io/", false}, Case{"https://app.vesko.io.evil.test/", false},
                        Case{"https://app.vesko.io/app/sleep?d=100%#off50%", true},
                        Case{"about:blank", false}, Case{"not a url", false}, Case{"", false}}) {
    EXPECT_EQ(permission_host_matches(panel, c.page), c.matches) << c.page;
  }
  // A null page address is allowed and matches nothing.
  EXPECT_FALSE(permission_host_matches(panel, nullptr));
}

TEST(PermissionHost, NoCapturedHostMatchesNothing) {
  PermissionHost none{};
  EXPECT_FALSE(permission_host_matches(none, "https://app.vesko.io/app/sleep"));
}

}  // namespace
