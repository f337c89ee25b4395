// The text-to-speech commands against recording stand-ins of `which` and
// `spd-say` on a temporary PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "stand_ins.h"
#include "speech/tts.h"

namespace {

using Args = std::vector<std::string>;

Args argv_of(const nlohmann::json& call) { return call["argv"].get<Args>(); }

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(TtsProbe, WhichIsAskedForSpdSayWithItsOutputDiscarded) {
  StandInPath path({"which", "spd-say"});
  EXPECT_EQ(find_tts_program(), "spd-say");
  auto which = path.calls("which");
  ASSERT_EQ(which.size(), 1u);
  EXPECT_EQ(argv_of(which[0]), Args{"spd-say"});
  EXPECT_EQ(which[0]["stdout"], "/dev/null");
  EXPECT_EQ(which[0]["stderr"], "/dev/null");
}

TEST(TtsProbe, NothingWhenWhichFailsOrIsMissing) {
  {
    StandInPath path({"which", "spd-say"});
    path.set_exit("which", 1);
    EXPECT_EQ(find_tts_program(), std::nullopt);
  }
  {
    StandInPath path({"spd-say"});
    EXPECT_EQ(find_tts_program(), std::nullopt);
  }
}

TEST(TtsSpeak, CancelsThenSpeaks) {
  StandInPath path({"which", "spd-say"});
  ASSERT_TRUE(tts_speak("salam donya", "fa-IR", 1.5f).has_value());
  auto spd = path.await_calls("spd-say", 2);
  ASSERT_EQ(spd.size(), 2u);
  EXPECT_EQ(argv_of(spd[0]), Args{"-C"});
  EXPECT_EQ(argv_of(spd[1]), (Args{"-r", "50", "-l", "fa", "--", "salam donya"}));
  EXPECT_EQ(spd[1]["stdout"], "/dev/null");
  EXPECT_EQ(spd[1]["stderr"], "/dev/null");
  EXPECT_EQ(path.calls("which").size(), 1u);
}

TEST(TtsSpeak, TextStartingWithDashComesAfterTheMarker) {
  StandInPath path({"which", "spd-say"});
  ASSERT_TRUE(tts_speak("-C --help", std::nullopt, std::nullopt).has_value());
  auto spd = path.await_calls("spd-say", 2);
  ASSERT_EQ(spd.size(), 2u);
  EXPECT_EQ(argv_of(spd[1]), (Args{"-r", "0", "--", "-C --help"}));
}

TEST(TtsSpeak, CutsToFourHundredScalarValues) {
  // U+1F600 is one scalar value (two UTF-16 units, four bytes).
  const std::string face = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::string spoken;
  };
  const Case cases[] = {
      {repeat("a", 401), repeat("a", 400)},
      {repeat("a", 400), repeat("a", 400)},
      {face + repeat("b", 400), face + repeat("b", 399)},
      {repeat("\xD8\xB3", 450), repeat("\xD8\xB3", 400)},  // Persian letters, two bytes each
      {"  keeps its blanks  ", "  keeps its blanks  "},
  };
  for (const auto& c : cases) {
    StandInPath path({"which", "spd-say"});
    ASSERT_TRUE(tts_speak(c.text, std::nullopt, std::nullopt).has_value());
    auto spd = path.await_calls("spd-say", 2);
    ASSERT_EQ(spd.size(), 2u);
    EXPECT_EQ(argv_of(spd[1]).back(), c.spoken);
  }
}

TEST(TtsSpeak, BlankTextStartsNoSpdSay) {
  // U+3000 and U+00A0 are Unicode white space too.
  // The last one is blank once cut to its first 400 characters.
  const std::vector<std::string> texts = {"", " ", " \t\r\n ", "\xE3\x80\x80\xC2\xA0", repeat(" ", 400) + "x"};
  for (const auto& text : texts) {
    StandInPath path({"which", "spd-say"});
    EXPECT_TRUE(tts_speak(text, "en", 1.0f).has_value());
    EXPECT_EQ(path.calls("which").size(), 1u);
    EXPECT_TRUE(path.calls("spd-say").empty());
  }
}

TEST(TtsSpeak, NoBackend) {
  for (const std::string text : {"hello", "", " \n\t"}) {
    StandInPath path({"which", "spd-say"});
    path.set_exit("which", 1);
    auto r = tts_speak(text, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no tts backend");
    EXPECT_TRUE(path.calls("spd-say").empty());
  }
}

TEST(TtsSpeak, FailedStartGivesTheSystemErrorText) {
  // `which` claims spd-say exists, but there is none to start.
  StandInPath path({"which"});
  auto r = tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(TtsSpeak, TextWithNulByteIsRefusedNotCut) {
  StandInPath path({"which", "spd-say"});
  auto r = tts_speak(std::string("say\0this", 8), std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "a process argument holds a NUL byte");
  auto spd = path.calls("spd-say");
  ASSERT_EQ(spd.size(), 1u);
  EXPECT_EQ(argv_of(spd[0]), Args{"-C"});
}

TEST(TtsSpeak, FailedCancelIsIgnored) {
  StandInPath path({"which", "spd-say"});
  path.set_exit("spd-say", 3);
  EXPECT_TRUE(tts_speak("hello", std::nullopt, std::nullopt).has_value());
  auto spd = path.await_calls("spd-say", 2);
  ASSERT_EQ(spd.size(), 2u);
  EXPECT_EQ(argv_of(spd[1]).back(), "hello");
}

TEST(TtsSpeak, EveryCallProbesAndSecondCancelsTheFirst) {
  StandInPath path({"which", "spd-say"});
  ASSERT_TRUE(tts_speak("one", std::nullopt, std::nullopt).has_value());
  ASSERT_TRUE(tts_speak("two", std::nullopt, std::nullopt).has_value());
  auto spd = path.await_calls("spd-say", 4);
  EXPECT_EQ(path.calls("which").size(), 2u);
  ASSERT_EQ(spd.size(), 4u);
  // The second cancel runs, and is waited for, before "two" is started.
  std::vector<Args> order;
  for (auto& c : spd) order.push_back(argv_of(c));
  auto pos = [&](const Args& a) { return std::find(order.begin(), order.end(), a) - order.begin(); };
  EXPECT_EQ(std::count(order.begin(), order.end(), Args{"-C"}), 2);
  EXPECT_LT(pos({"-r", "0", "--", "one"}), 4);
  EXPECT_EQ(pos({"-r", "0", "--", "two"}), 3);
}

TEST(TtsStop, CancelsAndWaitsForIt) {
  StandInPath path({"which", "spd-say"});
  EXPECT_TRUE(tts_stop().has_value());
  // Waited for: the record is there as soon as tts_stop answers.
  auto spd = path.calls("spd-say");
  ASSERT_EQ(spd.size(), 1u);
  EXPECT_EQ(argv_of(spd[0]), Args{"-C"});
  EXPECT_EQ(path.calls("which").size(), 1u);
}

// A cancel or probe that never ends is stopped after 2 s and counts as
// failed; the command still answers. The shell's own figure: the stand-ins
// hang for an hour, so any answer well short of that is the limit's doing.
TEST(TtsWaits, AHangingProcessIsStoppedAfterTwoSeconds) {
  using clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    const char* hanging;  // program and the argument it hangs on
    const char* arg;
    bool speaks;          // whether tts_speak still goes on to speak
  };
  const Case cases[] = {{"cancel", "spd-say", "-C", true}, {"probe", "which", "spd-say", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPath path({"which", "spd-say"});
    path.hang_on(c.hanging, c.arg);
    auto began = clock::now();
    EXPECT_TRUE(tts_stop().has_value());
    auto took = clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(20));

    auto spoken = tts_speak("after the hang", std::nullopt, std::nullopt);
    EXPECT_EQ(spoken.has_value(), c.speaks);
    if (c.speaks) EXPECT_EQ(argv_of(path.await_calls("spd-say", 3)[2]).back(), "after the hang");
    else EXPECT_EQ(spoken.error(), "no tts backend");
  }
}

TEST(TtsStop, WithoutBackendDoesNothing) {
  StandInPath path({"which", "spd-say"});
  path.set_exit("which", 1);
  EXPECT_TRUE(tts_stop().has_value());
  EXPECT_TRUE(path.calls("spd-say").empty());
}

// The probe cache is process-wide, so each case runs in a fresh process.
TEST(TtsAvailable, ProbesOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StandInPath path({"which", "spd-say"});
        bool first = tts_available();
        // Removed after the first answer: this process keeps that answer,
        // while tts_speak sees the change at once.
        path.set_exit("which", 1);
        bool second = tts_available();
        bool speak_sees_it = !tts_speak("x", std::nullopt, std::nullopt).has_value();
        std::exit(first && second && speak_sees_it && path.calls("which").size() == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        StandInPath path({"which", "spd-say"});
        path.set_exit("which", 1);
        bool first = tts_available();
        path.set_exit("which", 0);
        bool second = tts_available();
        std::exit(!first && !second && path.calls("which").size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
