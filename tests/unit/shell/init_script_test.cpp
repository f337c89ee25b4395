#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "printable.h"
#include "common/page_script.h"
#include "common/script_literal.h"
#include "shell/init_script.h"
#include "shell/window_content.h"

namespace {

struct LiteralCase {
  std::string text;
  std::string literal;
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << printable(c.literal); }

class QuotedLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(QuotedLiteral, EscapesWhatCouldBreakTheLine) {
  EXPECT_EQ(quoted_literal(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedLiteral,
    ::testing::Values(
        LiteralCase{"", "\"\""},
        LiteralCase{"https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9",
                    "\"https://app.vesko.io/app/sleep?standalone=1&sv=1.0.0.9\""},
        LiteralCase{"a\"b", "\"a\\\"b\""},
        LiteralCase{"a\\b", "\"a\\\\b\""},
        LiteralCase{"it's", "\"it's\""},
        LiteralCase{"a b", "\"a b\""},
        LiteralCase{"\n\r\t", "\"\\n\\r\\t\""},
        LiteralCase{std::string("\0", 1), "\"\\0\""},
        // A NUL before a digit must not turn into an octal escape.
        LiteralCase{std::string("\0" "1", 2), "\"\\u{0}1\""},
        LiteralCase{"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        LiteralCase{"\u0085", "\"\\u{85}\""},
        // Separators other than the ASCII space, line terminators included.
        LiteralCase{"\u00a0\u2028\u2029\u3000", "\"\\u{a0}\\u{2028}\\u{2029}\\u{3000}\""},
        // Format characters.
        LiteralCase{"\u200b\u200d\u202e\ufeff", "\"\\u{200b}\\u{200d}\\u{202e}\\u{feff}\""},
        // Private use and unassigned code points.
        LiteralCase{"\ue000\U000f0000", "\"\\u{e000}\\u{f0000}\""},
        LiteralCase{"\U000e0fff", "\"\\u{e0fff}\""},
        // Grapheme-extending marks; a spacing mark that does not extend stays.
        LiteralCase{"e\u0301", "\"e\\u{301}\""},
        LiteralCase{"\u20dd", "\"\\u{20dd}\""},
        LiteralCase{"\u09be", "\"\\u{9be}\""},
        LiteralCase{"\u0903", "\"\u0903\""},
        // Letters of any script are kept.
        LiteralCase{"\u062e\u0648\u0627\u0628", "\"\u062e\u0648\u0627\u0628\""},
        LiteralCase{"\u00e9\U0001F600", "\"\u00e9\U0001F600\""},
        // Bytes that are not UTF-8 stand in as the replacement character.
        LiteralCase{"a\xff", "\"a\\u{fffd}\""}));

TEST(InitScript, TwoGlobalsThenThePageScript) {
  std::string script = main_init_script("https://app.vesko.io/app/sleep?a=\"b\\", "fa");
  std::string prefix =
      "window.__QX_PANEL_URL=\"https://app.vesko.io/app/sleep?a=\\\"b\\\\\";\n"
      "window.__QX_BOOT_LANG=\"fa\";\n";
  ASSERT_TRUE(script.starts_with(prefix)) << script.substr(0, 200);
  EXPECT_EQ(script.substr(prefix.size()), std::string(page_script()));
}

TEST(InitScript, EmptyBootLanguageIsAnEmptyLiteral) {
  std::string script = main_init_script("x", "");
  EXPECT_NE(script.find("\nwindow.__QX_BOOT_LANG=\"\";\n"), std::string::npos);
}

TEST(WindowContent, HttpAddressesOpenExternallyOthersTheLocalPage) {
  auto remote = window_content("https://app.vesko.io/app/sleep?standalone=1");
  ASSERT_TRUE(remote.has_value());
  EXPECT_TRUE(remote->external);
  EXPECT_EQ(remote->address, "https://app.vesko.io/app/sleep?standalone=1");

  // An accepted start address in capitals still opens the panel.
  auto caps = window_content("HTTPS://APP.VESKO.IO/app/sleep?x=1");
  ASSERT_TRUE(caps.has_value());
  EXPECT_TRUE(caps->external);
  EXPECT_EQ(caps->address, "https://app.vesko.io/app/sleep?x=1");

  // The window opens the address as WebKit writes it: an escaped letter and
  // a lone "%" stay, missing slashes are put in.
  for (auto [given, opened] : {std::pair{"https://app.vesko.io/app/sl%65ep?d=100%", "https://app.vesko.io/app/sl%65ep?d=100%"},
                               std::pair{"https:app.vesko.io/app/sleep", "https://app.vesko.io/app/sleep"}}) {
    auto content = window_content(given);
    ASSERT_TRUE(content.has_value()) << given;
    EXPECT_EQ(content->address, opened);
  }

  for (const char* address : {"", "htt", "veskoapp://localhost/index.html", "/app/sleep", "ftp://x"}) {
    auto local = window_content(address);
    ASSERT_TRUE(local.has_value()) << address;
    EXPECT_FALSE(local->external) << address;
    EXPECT_EQ(local->address, "index.html") << address;
  }
}

TEST(WindowContent, HttpTextThatDoesNotParseIsRefused) {
  for (const char* address : {"http", "https", "httpfoo"}) {
    auto content = window_content(address);
    EXPECT_FALSE(content.has_value()) << address;
    if (!content) {
      EXPECT_FALSE(content.error().empty()) << address;
    }
  }
}

}  // namespace
