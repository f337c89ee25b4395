/*
 * Checks url::parse by its serialized form, by the separate parts and by what it refuses. A parse
 * gives either a Url or an error text, so the tests assert success before they read a part, and a
 * refusal must carry a message that is not empty. The first suite is driven by a table in which
 * each row of input and expected output becomes a test of its own.
 */
#include "appshell/url.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Rows hold pointers to string literals, so copies stay valid. gtest finds PrintTo by
// argument-dependent lookup and shows the input instead of the raw bytes.
struct Normalised {
  const char* input;
  const char* serialized;
  friend void PrintTo(const Normalised& n, std::ostream* os) { *os << n.input; }
};

class UrlNormalises : public testing::TestWithParam<Normalised> {};

TEST_P(UrlNormalises, SerializesToTheBrowserForm) {
  auto u = url::parse(GetParam().input);
  // ASSERT leaves the test on failure, since u-> on a failed parse is undefined; the streamed
  // u.error() is evaluated only in that case.
  ASSERT_TRUE(u.has_value()) << GetParam().input << ": " << u.error();
  EXPECT_EQ(u->serialize(), GetParam().serialized);
}

// Port 443 is dropped for https and wss but kept for http, whose default is 80. Both spellings of
// the b\xC3\xBCcher host give xn--bcher-kva, as case is folded before the Punycode form is made. A
// bare ? or # stays, so an empty query differs from none. %41 is decoded in a host, yet %65 stays
// in a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlNormalises,
    testing::Values(
        Normalised{"HTTPS://App.Vesko.IO", "https://app.vesko.io/"},
        Normalised{"https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9",
                   "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9"},
        Normalised{"https://app.vesko.io:443/x", "https://app.vesko.io/x"},
        Normalised{"http://app.vesko.io:80", "http://app.vesko.io/"},
        Normalised{"wss://h:443", "wss://h/"},
        Normalised{"ws://h", "ws://h/"},
        Normalised{"https://app.vesko.io:8443/", "https://app.vesko.io:8443/"},
        Normalised{"http://h:443/", "http://h:443/"},
        Normalised{"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        Normalised{"https://B\xC3\x9C" "CHER.de/", "https://xn--bcher-kva.de/"},
        Normalised{"https://u:p@H/a%20b?Q=1#F", "https://u:p@h/a%20b?Q=1#F"},
        Normalised{"https://h/?", "https://h/?"},
        Normalised{"https://h/#", "https://h/#"},
        Normalised{"https://[::1]:8080/", "https://[::1]:8080/"},
        Normalised{"  https://h/\t\n ", "https://h/"},
        Normalised{"veskoapp://localhost/index.html", "veskoapp://localhost/index.html"},
        // Another scheme's host is opaque: its case stays.
        Normalised{"VESKOAPP://LocalHost", "veskoapp://LocalHost"},
        Normalised{"about:blank", "about:blank"},
        Normalised{"mailto:a@b", "mailto:a@b"},
        Normalised{"file:///tmp/x", "file:///tmp/x"},
        Normalised{"https://%41pp.vesko.io/", "https://app.vesko.io/"},
        // A "%" without two hex digits after it is kept, as is an escape
        // that spells a plain letter.
        Normalised{"https://app.vesko.io/app/sleep?d=100%", "https://app.vesko.io/app/sleep?d=100%"},
        Normalised{"https://app.vesko.io/app/sleep#off50%", "https://app.vesko.io/app/sleep#off50%"},
        Normalised{"https://app.vesko.io/app/sleep?x=%zz", "https://app.vesko.io/app/sleep?x=%zz"},
        Normalised{"https://app.vesko.io/app/sl%65ep", "https://app.vesko.io/app/sl%65ep"},
        // Slashes after a web scheme are optional, and extra ones are skipped.
        Normalised{"https:app.vesko.io/app/sleep", "https://app.vesko.io/app/sleep"},
        Normalised{"https:///app.vesko.io/x", "https://app.vesko.io/x"}));

TEST(UrlParse, GivesTheParts) {
  // The user name keeps its case while scheme and host are lowercased. 444 is not the https
  // default, so it shows in both port and origin; the origin leaves the user name out.
  auto u = url::parse("HTTPS://User@App.Vesko.IO:444/p/q?a=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->username, "User");
  EXPECT_EQ(u->password, "");
  EXPECT_EQ(u->host, "app.vesko.io");
  EXPECT_EQ(u->port, 444);
  EXPECT_EQ(u->path, "/p/q");
  EXPECT_EQ(u->query, "a=1");
  EXPECT_EQ(u->fragment, "frag");
  EXPECT_EQ(u->origin(), "https://app.vesko.io:444");
}

TEST(UrlParse, DefaultPortIsNotPartOfTheOrigin) {
  auto a = url::parse("https://app.vesko.io:443/a");
  auto b = url::parse("https://APP.vesko.io/b?c");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->port, std::nullopt);
  EXPECT_EQ(a->origin(), b->origin());
  EXPECT_EQ(a->origin(), "https://app.vesko.io");
}

TEST(UrlParse, NoQueryOrFragmentWhenAbsent) {
  auto u = url::parse("https://h/p");
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->query.has_value());
  EXPECT_FALSE(u->fragment.has_value());
  EXPECT_TRUE(u->has_host());
}

TEST(UrlParse, SchemesWithoutHost) {
  auto u = url::parse("about:blank");
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->has_host());
  // Without a host the path is whatever follows the colon, with no leading slash.
  EXPECT_EQ(u->path, "blank");
}

// A backslash is a path separator to browsers, so it must not turn the
// real host into user information.
TEST(UrlParse, BackslashIsASlashInWebSchemes) {
  auto u = url::parse("https://evil.test\\@app.vesko.io/");
  ASSERT_TRUE(u.has_value()) << u.error();
  EXPECT_EQ(u->host, "evil.test");
}

TEST(UrlParse, Refuses) {
  // No base is given, so the relative forms have nothing to resolve against. 99999 is above the
  // highest port, 65535, and %2F and %00 decode to characters a web host may not hold.
  for (const char* bad : {"", "/relative", "relative/path", "app.vesko.io", "//app.vesko.io/x", "?q", "#f",
                          "https://h:99999/", "https://a b/", "https://ex%2Fample.com/", "https://",
                          "https://h%00x/", "http://[zz::1]/"}) {
    auto u = url::parse(bad);
    EXPECT_FALSE(u.has_value()) << bad << " parsed as " << (u ? u->serialize() : "");
    if (!u) {
      EXPECT_FALSE(u.error().empty()) << bad;
    }
  }
}

}  // namespace
