// The pure rules of tts_speak: rate number, language code, argument list.
#include <gtest/gtest.h>

#include <limits>

#include "speech/tts.h"

namespace {

// A rate becomes a percentage offset from normal speed: (rate - 1) * 100, rounded, then held
// within -90 to 100. So 1.5 gives 50, while 0.1 would give exactly the floor and 0.0 is raised to
// it. The infinities must land on the bounds too.
TEST(TtsRate, Table) {
  struct Case {
    float rate;
    int number;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, 0},    {1.5f, 50},   {0.5f, -50},   {0.25f, -75},  {2.0f, 100},   {3.0f, 100},
      {1000.0f, 100}, {inf, 100}, {0.0f, -90},   {0.1f, -90},   {-1.0f, -90},  {-inf, -90},
      {1.004f, 0},  {1.006f, 1},  {0.994f, -1},  {0.105f, -90},
      // Exact halves go away from zero.
      {1.125f, 13}, {0.875f, -13},
      // Just under a half in 32-bit arithmetic.
      {1.005f, 0},  {0.995f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tts_rate_number(c.rate), c.number) << "rate " << c.rate;
}

// NaN compares false against both bounds, so a plain range check doesn't catch it, and converting
// it to int is undefined. It has to give the same 0 as rate 1.0.
TEST(TtsRate, NotANumberIsTheNormalRate) {
  EXPECT_EQ(tts_rate_number(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Whichever separator comes first ends the code, so "zh_Hant-TW" and "sr-Latn_RS" both stop at two
// letters. Case and leading blanks are kept, and a leading separator leaves an empty code.
TEST(TtsLanguage, CodeEndsBeforeTheFirstDashOrUnderscore) {
  struct Case {
    const char* lang;
    const char* code;
  };
  const Case cases[] = {
      {"fa-IR", "fa"}, {"pt_BR", "pt"}, {"en", "en"},    {"", ""},          {"-IR", ""},
      {"_BR", ""},     {"zh_Hant-TW", "zh"}, {"EN-us", "EN"}, {" fa-IR", " fa"}, {"sr-Latn_RS", "sr"},
  };
  for (const auto& c : cases) EXPECT_EQ(tts_language_code(c.lang), c.code) << "lang '" << c.lang << "'";
}

// An absent rate still sends "-r 0", but an absent language drops "-l" altogether. A language that
// is present but reduces to nothing, such as "_x", keeps "-l" with an empty value.
TEST(TtsArgs, Lists) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* what;
    std::optional<std::string> lang;
    std::optional<float> rate;
    Args expected;
  };
  const Case cases[] = {
      {"no lang, no rate", std::nullopt, std::nullopt, {"-r", "0", "--", "hi"}},
      {"lang and rate", "fa-IR", 1.5f, {"-r", "50", "-l", "fa", "--", "hi"}},
      {"negative rate", "en", 0.25f, {"-r", "-75", "-l", "en", "--", "hi"}},
      {"empty lang keeps -l", "", std::nullopt, {"-r", "0", "-l", "", "--", "hi"}},
      {"lang starting with _", "_x", 2.0f, {"-r", "100", "-l", "", "--", "hi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spd_say_speak_args("hi", c.lang, c.rate), c.expected) << c.what;
}

TEST(TtsArgs, TextIsOneArgumentAfterTheMarker) {
  for (const std::string text : {"-C", "--", "-r 100 -l en", "a; rm -rf ~ && $(x)"}) {
    auto args = spd_say_speak_args(text, std::nullopt, std::nullopt);
    // Stops the test here on a short list, because size() - 2 is unsigned and would wrap to a huge
    // index.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--");
    EXPECT_EQ(args.back(), text);
  }
}

}  // namespace
