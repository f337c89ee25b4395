/*
 * Holds the text helpers to byte-exact results, with non-ASCII input written as UTF-8 escapes so
 * that the encoding of the source does not matter. Literals that contain NUL carry the s suffix,
 * since a plain one would end at the zero byte. The tests share no state.
 */
#include "appshell/unicode.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Near misses: zero-width space, BOM, Mongolian vowel separator, NUL, letters.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x1FFF, 0x3001}) {
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Utf8, Validity) {
  // The last two are edges: F4 8F BF BF is U+10FFFF, the highest code point, and ED 9F BF is
  // U+D7FF, just below the surrogates.
  for (const std::string& ok : {""s, "abc"s, "\0"s, "\xC3\xA9"s, "\xE2\x82\xAC"s, "\xF0\x9F\x98\x80"s,
                                "\xF4\x8F\xBF\xBF"s, "\xED\x9F\xBF"s}) {
    EXPECT_TRUE(text::valid_utf8(ok));
  }
  // In turn: a lone continuation byte, three overlong forms (C0 AF would spell a slash), the
  // surrogate U+D800, two values past U+10FFFF, a byte UTF-8 does not use, and two sequences cut
  // short.
  for (const std::string& bad : {"\x80"s, "\xC0\xAF"s, "\xC1\xBF"s, "\xE0\x80\xAF"s, "\xED\xA0\x80"s,
                                 "\xF4\x90\x80\x80"s, "\xF5\x80\x80\x80"s, "\xFF"s, "\xC3"s, "a\xE2\x82"s}) {
    EXPECT_FALSE(text::valid_utf8(bad));
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t0\n ", "0"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},           // NBSP, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},        // zero-width space is not white space
      {"a b", "a b"},
      {"\xE2\x80\xA8 a \xE2\x80\xA9", "a"},
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_TRUE(text::is_blank(" \xC2\x85\xE2\x80\x80"));
  EXPECT_FALSE(text::is_blank(" . "));
}

TEST(Lower, FullMappingAndAscii) {
  EXPECT_EQ(text::to_lower("HeLLo"), "hello");
  EXPECT_EQ(text::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
  EXPECT_EQ(text::to_lower("\xD0\x9F\xD0\xA0"), "\xD0\xBF\xD1\x80");    // ПР -> пр
  // One code point becomes two, so the result can outgrow the input: two bytes in, three out.
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");                  // İ -> i + combining dot
  EXPECT_EQ(text::to_lower("A\0B"s), "a\0b"s);
  EXPECT_EQ(text::to_lower(""), "");
  EXPECT_EQ(text::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
}

TEST(FirstChars, CountsScalarValues) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  EXPECT_EQ(text::first_chars(s, 0), "");
  EXPECT_EQ(text::first_chars(s, 1), "a");
  EXPECT_EQ(text::first_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(text::first_chars(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(text::first_chars(s, 4), s);
  EXPECT_EQ(text::first_chars(s, 100), s);
}

TEST(Lossy, ReplacesEachIllFormedSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(text::lossy_utf8("ok\xC3\xA9"), "ok\xC3\xA9");
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(text::lossy_utf8("a\xFF" "b"), "a" + fffd + "b");
  EXPECT_EQ(text::lossy_utf8("\xE2\x82"), fffd);             // truncated: one replacement
  EXPECT_EQ(text::lossy_utf8("\xE2\x82" "A"), fffd + "A");
  EXPECT_EQ(text::lossy_utf8("\xC0\xAF"), fffd + fffd);      // overlong lead is alone
  // After ED only 80 to 9F may follow, so A0 cannot continue it and each of the three bytes is
  // replaced on its own.
  EXPECT_EQ(text::lossy_utf8("\xED\xA0\x80"), fffd + fffd + fffd);  // surrogate
  EXPECT_EQ(text::lossy_utf8("\0"s), "\0"s);
  EXPECT_TRUE(text::valid_utf8(text::lossy_utf8("\x80\x81\xF0\x9F\x98")));
}

}  // namespace
