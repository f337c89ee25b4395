/*
 * Runs two pattern types through tables that pair a pattern with an input and the expected
 * verdict. One matches window labels by their text; the other matches addresses by scheme, host
 * and port. Both are used the same way: compile() may refuse the pattern, and only a compiled
 * pattern is asked for matches(). The tables are the specification, so a change in matching rules
 * shows up as a changed row, and each failure message names the pattern and the input.
 */
#include <gtest/gtest.h>

#include "appshell/acl.h"

namespace {

using appshell::LabelGlob;
using appshell::UrlPattern;

// The pattern has to cover the whole label, letter case counts, and a star stands for any run of
// characters, the empty run included. For "a*b*c" against "a-c-b-c" the first star takes "-c-" and
// the second "-". "a*a" refuses "a" because the two literal ends cannot share one character.
TEST(LabelGlob, Matching) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main", "", false},
      {"vesko-battle-*", "vesko-battle-", true},
      {"vesko-battle-*", "vesko-battle-7", true},
      {"vesko-battle-*", "vesko-battle-a-b*c", true},
      {"vesko-battle-*", "vesko-battle", false},
      {"vesko-battle-*", "x-vesko-battle-1", false},
      {"private-*", "private-", true},
      {"private-*", "private-abc", true},
      {"private-*", "vesko-game", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "x", true},
      {"*-end", "the-end", true},
      {"*-end", "-end", true},
      {"*-end", "the-end-not", false},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "a", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "a-c-b-c", true},
      {"a*b*c", "acb", false},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      {"?", "x", false},  // only "*" is special
      {"?", "?", true},
      {"[a]", "a", false},
      {"[a]", "[a]", true},
  };
  for (const auto& c : cases) {
    auto g = LabelGlob::compile(c.pattern);
    // An assertion that stops the test, because the next lines dereference g.
    ASSERT_TRUE(g.has_value()) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.match) << c.pattern << " vs " << c.label;
    // The pattern text comes back exactly as it was given; "**" is not shortened to "*".
    EXPECT_EQ(g->pattern(), c.pattern);
  }
}

// An empty pattern is refused at compile time, although the empty label itself is a valid input
// that "*" matches.
TEST(LabelGlob, EmptyPatternDoesNotCompile) { EXPECT_FALSE(LabelGlob::compile("").has_value()); }

// Path, query and fragment play no part, and a missing port equals the scheme's default, so ":443"
// matches its absence in both directions. "*." needs at least one non-empty label in front:
// "sub.vesko.io" and "deep.sub.vesko.io" pass, "vesko.io" and ".vesko.io" do not. A backslash ends
// the host as a slash does, which makes evil.test the host in that row. The literals with "\xBC"
// are split because a hex escape would otherwise swallow the following "c".
TEST(UrlPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  } cases[] = {
      {"https://app.vesko.io", "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9", true},
      {"https://app.vesko.io", "https://app.vesko.io", true},
      {"https://app.vesko.io", "https://APP.Vesko.io/x#frag", true},
      {"https://app.vesko.io", "https://app.vesko.io:443/", true},
      {"https://app.vesko.io", "https://app.vesko.io:8443/", false},
      {"https://app.vesko.io", "http://app.vesko.io/", false},
      {"https://app.vesko.io", "wss://app.vesko.io/", false},
      {"https://app.vesko.io", "https://sub.app.vesko.io/", false},
      {"https://app.vesko.io", "https://app.vesko.io.evil.test/", false},
      {"https://app.vesko.io", "https://evil.test/?u=https://app.vesko.io", false},
      {"https://app.vesko.io", "https://evil.test\\@app.vesko.io/", false},
      {"https://app.vesko.io", "not a url", false},
      {"https://app.vesko.io", "", false},
      {"HTTPS://App.Vesko.IO/", "https://app.vesko.io/", true},
      {"https://*.vesko.io", "https://sub.vesko.io/", true},
      {"https://*.vesko.io", "https://deep.sub.vesko.io/path?q#f", true},
      {"https://*.vesko.io", "https://app.vesko.io/", true},
      {"https://*.vesko.io", "https://vesko.io/", false},
      {"https://*.vesko.io", "https://notvesko.io/", false},
      {"https://*.vesko.io", "https://.vesko.io/", false},
      {"https://*.vesko.io", "https://sub.vesko.io.other.test/", false},
      {"https://*.vesko.io", "http://sub.vesko.io/", false},
      {"https://*.vesko.io", "https://sub.vesko.io:8443/", false},
      {"https://app.vesko.io:8443", "https://app.vesko.io:8443/x", true},
      {"https://app.vesko.io:8443", "https://app.vesko.io/x", false},
      {"https://app.vesko.io:443", "https://app.vesko.io/x", true},
      {"https://b\xC3\xBC" "cher.de", "https://xn--bcher-kva.de/", true},
      {"https://*.b\xC3\xBC" "cher.de", "https://www.B\xC3\x9C" "CHER.de/", true},
      {"veskoapp://localhost", "veskoapp://localhost/index.html", true},
      // Page addresses as WebKit reads them.
      {"https://app.vesko.io", "https://app.vesko.io/app/sleep?d=100%", true},
      {"https://app.vesko.io", "https://app.vesko.io/app/sleep#off50%", true},
      {"https://app.vesko.io", "https:app.vesko.io/app/sleep", true},
      {"https://app.vesko.io", "https://%61pp.vesko.io/", true},
      {"https://app.vesko.io", "https://app.vesko.io%2Eevil.test/", false},
      {"https://*.vesko.io", "https://sub.vesko.io/x?y=%zz", true},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    // The error is read only if the assertion fails, which is the case where there is one.
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error();
    EXPECT_EQ(p->matches(c.address), c.match) << c.pattern << " vs " << c.address;
  }
}

// A pattern is a scheme, "://", a host and an optional port, with nothing but a single slash
// allowed after them. The star is accepted only as the entire first label and needs a name behind
// it. Port 99999 fails because ports end at 65535.
TEST(UrlPattern, RefusesWhatIsNotASchemeAndHost) {
  for (const char* bad : {"", "app.vesko.io", "//app.vesko.io", "*.vesko.io", "https:app.vesko.io", "https://",
                          "https://app.vesko.io/app", "https://app.vesko.io/*", "https://app.vesko.io?x",
                          "https://app.vesko.io#x", "https://user@app.vesko.io", "https://a b.io",
                          "https://app.ves%ko.io", "https://ap<p.vesko.io", "https://*", "https://*.",
                          "https://a*.vesko.io", "https://app.*.io", "https://*.*.vesko.io", "1https://app.vesko.io",
                          "ht tps://app.vesko.io", "https://app.vesko.io:99999", "https://app.vesko.io:x"}) {
    auto p = UrlPattern::compile(bad);
    EXPECT_FALSE(p.has_value()) << bad;
    // The expectation above does not stop the loop, so error() is guarded against a pattern that
    // compiled after all.
    if (!p) {
      EXPECT_NE(p.error().find("pattern"), std::string::npos) << p.error();
    }
  }
}

}  // namespace
