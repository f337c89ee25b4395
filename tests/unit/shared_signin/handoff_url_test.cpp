/*
 * Checks the two steps behind a hand-off address: url_path_and_query cuts an address down to a
 * path with exactly one leading slash, and handoff_url percent-encodes that path and the ticket
 * into the query of a fixed session address.
 */
#include <gtest/gtest.h>

#include "shared_signin/handoff_url.h"

namespace {

struct PathCase {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string address;
  std::string next;
};

class PathAndQuery : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathAndQuery, KeepsPathQueryAndFragment) {
  EXPECT_EQ(signin::url_path_and_query(GetParam().address), GetParam().next) << GetParam().address;
}

// In URL syntax a reference that begins with two slashes names a host, so the leading run must
// shrink to one: "//evil.test/x" becomes "/evil.test/x", while the later pair in "/x//y" stays.
INSTANTIATE_TEST_SUITE_P(
    Table, PathAndQuery,
    ::testing::Values(
        PathCase{"panel", "https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9", "/app/sleep?standalone=1&sv=1.0.0.9"},
        PathCase{"host_only", "https://app.vesko.io", "/"},
        PathCase{"host_and_slash", "https://app.vesko.io/", "/"},
        PathCase{"query_after_host", "https://app.vesko.io?a=1", "/?a=1"},
        PathCase{"fragment_after_host", "https://app.vesko.io#top", "/#top"},
        PathCase{"double_slash_path", "https://app.vesko.io//evil.test/x", "/evil.test/x"},
        PathCase{"many_slashes", "https://app.vesko.io////x//y", "/x//y"},
        PathCase{"slashes_then_query", "https://app.vesko.io//?q", "/?q"},
        PathCase{"userinfo_and_port", "https://u:p@app.vesko.io:8443/p?q#f", "/p?q#f"},
        PathCase{"surrounding_spaces", "  https://app.vesko.io/a?b \n", "/a?b"},
        PathCase{"surrounding_unicode_spaces", "\xE2\x80\x83https://app.vesko.io/a\xC2\xA0", "/a"},
        PathCase{"no_scheme", "app.vesko.io/a/b", "/a/b"},
        PathCase{"no_scheme_query", "host?x=1", "/?x=1"},
        PathCase{"already_path", "/a/b?c", "/a/b?c"},
        PathCase{"already_double_slash", "//a/b", "/a/b"},
        PathCase{"lone_slashes", "//", "/"},
        PathCase{"empty", "", "/"},
        PathCase{"blank", "   ", "/"},
        PathCase{"no_separator", "just-a-host", "/"},
        PathCase{"later_scheme_kept", "https://h/p?u=https://x/y", "/p?u=https://x/y"},
        PathCase{"dot_segments_and_escapes_kept", "https://h/a/../b/%2e%41?x=%20", "/a/../b/%2e%41?x=%20"},
        PathCase{"scheme_not_examined", "javascript://h/x", "/x"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(PercentEncode, UnreservedStayEverythingElseUpperHex) {
  EXPECT_EQ(signin::percent_encode_unreserved("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(signin::percent_encode_unreserved("/?=&#+ %"), "%2F%3F%3D%26%23%2B%20%25");
  EXPECT_EQ(signin::percent_encode_unreserved("\xC3\xA9"), "%C3%A9");
  // The explicit length is needed because the text starts with a NUL, which would otherwise end it
  // at once.
  EXPECT_EQ(signin::percent_encode_unreserved(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
  // A percent sign is encoded even where it already starts an escape, so decoding once gives back
  // "%41" and not "A".
  EXPECT_EQ(signin::percent_encode_unreserved("%41"), "%2541");
  EXPECT_EQ(signin::percent_encode_unreserved(""), "");
}

TEST(HandoffUrl, BuiltInPanelAddress) {
  // The "&" before sv must arrive as %26; left bare, it would end next and make sv a parameter of
  // the session address.
  std::string next = signin::url_path_and_query("https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9");
  EXPECT_EQ(signin::handoff_url("tkt-0123456789abcdef", next),
            "https://app.vesko.io/api/sso/session?ticket=tkt-0123456789abcdef"
            "&next=%2Fapp%2Fsleep%3Fstandalone%3D1%26sv%3D1.0.0.9");
}

TEST(HandoffUrl, TicketIsEncodedToo) {
  EXPECT_EQ(signin::handoff_url("a+b/c=&d", "/"),
            "https://app.vesko.io/api/sso/session?ticket=a%2Bb%2Fc%3D%26d&next=%2F");
  // The two UTF-8 bytes of one letter are escaped separately, and a space becomes %20, not a plus
  // sign.
  EXPECT_EQ(signin::handoff_url("t", "/p\xC3\xA4th x"),
            "https://app.vesko.io/api/sso/session?ticket=t&next=%2Fp%C3%A4th%20x");
}

}  // namespace
