/*
 * Checks which address the application opens at startup: the argument if it is https on the
 * panel's host, otherwise the built-in one. The address is parsed only to decide; an accepted
 * argument is returned as it was given.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <optional>
#include <string>

#include "printable.h"
#include "config/constants.h"
#include "shell/start_address.h"

namespace {

const std::string kBuiltin(vesko::kPanelUrl);

struct Case {
  const char* argument;
  bool accepted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << printable(c.argument) << '"'; }

class StartAddress : public ::testing::TestWithParam<Case> {};

// A refused argument causes no error, it just gives the built-in address.
TEST_P(StartAddress, UsesTheArgumentOnlyWhenHttpsOnThePanelHost) {
  const Case& c = GetParam();
  std::string start = choose_start_address(std::string_view(c.argument));
  EXPECT_EQ(start, c.accepted ? std::string(c.argument) : kBuiltin) << c.argument;
}

// The host is compared after parsing: "%61pp" decodes to "app" and is accepted, while
// "%2Eevil.test" adds a dot and makes a longer, different host. In the case with `\\@` the
// backslash acts as a slash and ends the host at evil.test, so the panel's name is only part of
// the path. Port 99999 is above 65535, so that address doesn't parse.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartAddress,
    ::testing::Values(
        // Kept byte for byte, not in the parser's form.
        Case{"https://app.vesko.io/app/sleep?x=1#y", true},
        Case{"HTTPS://APP.VESKO.IO/app/sleep", true},
        Case{"https://App.Vesko.Io", true},
        Case{"https://app.vesko.io:8443/app/sleep", true},
        Case{"https://user:pw@app.vesko.io/app/korvel-desktop", true},
        Case{"https://app.vesko.io/anything/else", true},
        // As WebKit reads them: a lone "%", an escaped letter, slashes left
        // out or doubled after the scheme, a backslash for a slash.
        Case{"https://app.vesko.io/app/sleep?x=%zz", true},
        Case{"https://app.vesko.io/app/sl%65ep", true},
        Case{"https:app.vesko.io/app/sleep", true},
        Case{"https:////app.vesko.io/app/sleep", true},
        Case{"https:\\\\app.vesko.io\\app\\sleep", true},
        Case{"https://%61pp.vesko.io/app/sleep", true},
        // Refused: the built-in address instead.
        Case{"http://app.vesko.io/app/sleep", false},
        Case{"https://vesko.io/app/sleep", false},
        Case{"https://api.vesko.io/app/sleep", false},
        Case{"https://sub.app.vesko.io/app/sleep", false},
        Case{"https://app.vesko.io.evil.test/app/sleep", false},
        Case{"https://xapp.vesko.io/app/sleep", false},
        Case{"https://evil.test/?u=https://app.vesko.io", false},
        Case{"https://evil.test\\@app.vesko.io/app/sleep", false},
        Case{"https://app.vesko.io./app/sleep", false},
        Case{"https://app.vesko.io%2Eevil.test/app/sleep", false},
        Case{"https:app.vesko.io:99999/app/sleep", false},
        Case{"/app/sleep", false},
        Case{"app.vesko.io/app/sleep", false},
        Case{"", false},
        Case{"file:///app/sleep", false},
        Case{"veskoapp://localhost/index.html", false}));

// No argument at all and an empty one end the same way.
TEST(StartAddress, NoArgumentGivesTheBuiltInAddress) {
  EXPECT_EQ(choose_start_address(std::nullopt), kBuiltin);
}

}  // namespace
