// The window commands' own rules: labels, size bounds, and the refusals
// that come before any window is touched.
#include <gtest/gtest.h>

#include "windows/window_commands.h"

namespace {

// Cycles through a to z, so a shorter run is always a prefix of a longer one. That lets
// letters(48) stand for the first 48 characters of letters(60).
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// ASCII letters, digits, '-' and '_' survive, and the result is cut to 48 characters after the
// dropping, so "!!" uses up none of that length. A label with nothing left falls back to the
// default name. The explicit length 3 keeps the embedded null in the input, which a plain literal
// conversion would end at.
TEST(WindowLabel, Cleaning) {
  struct Case {
    std::optional<std::string> label;
    std::string cleaned;
  };
  const Case cases[] = {
      {std::nullopt, "vesko-game"},
      {"", "vesko-game"},
      {"!?. ;:/", "vesko-game"},
      {"main", "main"},
      {"vesko-battle-7", "vesko-battle-7"},
      {"private_X-9", "private_X-9"},
      {"My Game! \xC3\x91o\xC3\xB1o", "MyGameoo"},    // blank, punctuation and non-ASCII letters dropped
      {"\xD9\x88\xD8\xB3\xDA\xA9\xD9\x88", "vesko-game"},  // Persian only
      {letters(60), letters(48)},
      {letters(48), letters(48)},
      {"!!" + letters(50), letters(48)},            // dropped characters do not count
      {std::string("a\0b", 3), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_window_label(c.label), c.cleaned) << c.label.value_or("<absent>");
}

// Shared by both size tests: width and height are the request, w and h the expected result.
struct SizeCase {
  std::optional<double> width, height;
  double w, h;
};

// Each axis is handled alone: a missing value takes its default, 1280 or 800, and a given one is
// held within 320 to 7680 or 240 to 4320. So an absent width with height 5000 gives 1280 by 4320.
// Fractions inside the range pass through unrounded.
TEST(WindowSize, SizeOperationBounds) {
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800}, {100, 100, 320, 240},   {10000, 10000, 7680, 4320},
      {320, 240, 320, 240},                    {7680, 4320, 7680, 4320}, {1000.5, 700.25, 1000.5, 700.25},
      {-5, 0, 320, 240},                       {std::nullopt, 5000, 1280, 4320}, {400, std::nullopt, 400, 800},
  };
  for (const auto& c : cases) {
    auto s = size_op_bounds(c.width, c.height);
    // The -1 only marks an absent request in the failure message.
    EXPECT_EQ(s.width, c.w) << c.width.value_or(-1);
    EXPECT_EQ(s.height, c.h) << c.height.value_or(-1);
  }
}

// Same defaults and maxima as the size operation, but a higher floor of 480 by 360. A request of
// 479.9 is therefore raised to 480.
TEST(WindowSize, NewWindowBounds) {
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800}, {200, 100, 480, 360},     {10000, 10000, 7680, 4320},
      {480, 360, 480, 360},                    {479.9, 359.9, 480, 360}, {std::nullopt, 100, 1280, 360},
  };
  for (const auto& c : cases) {
    auto s = new_window_bounds(c.width, c.height);
    EXPECT_EQ(s.width, c.w) << c.width.value_or(-1);
    EXPECT_EQ(s.height, c.h) << c.height.value_or(-1);
  }
}

// Operation names match exactly: other capitals, a stray blank before or after, or a different
// spelling all count as unknown.
TEST(WindowCtl, UnknownOperations) {
  // Refused before the window is touched, so an empty handle is enough.
  appshell::Window none;
  for (const std::string op : {"", "Size", "SIZE", "size ", " front", "Close", "maximise", "full screen", "unmaximize"}) {
    auto r = vesko_window_ctl(none, op, std::nullopt, std::nullopt);
    // ASSERT rather than EXPECT, since a successful result holds no error for the next line to
    // read.
    ASSERT_FALSE(r.has_value()) << op;
    EXPECT_EQ(r.error(), "vesko_window_ctl: unknown op") << op;
  }
}

// Text without a scheme is a bad address, even a path such as "/app/sleep". Anything that parses
// must use https and have the host app.vesko.io in full; a longer host that starts with that name,
// or the name inside a query, is foreign.
TEST(OpenWindow, RefusedAddresses) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"", "vesko_open_window: bad address"},
      {"not an address", "vesko_open_window: bad address"},
      {"/app/sleep", "vesko_open_window: bad address"},
      {"http://app.vesko.io/app/sleep", "vesko_open_window: foreign host refused"},
      {"https://api.vesko.io/app/sleep", "vesko_open_window: foreign host refused"},
      {"https://vesko.io/app/sleep", "vesko_open_window: foreign host refused"},
      {"https://app.vesko.io.evil.test/", "vesko_open_window: foreign host refused"},
      {"https://evil.test/?https://app.vesko.io/", "vesko_open_window: foreign host refused"},
      {"file:///app/sleep", "vesko_open_window: foreign host refused"},
      {"javascript:alert(1)", "vesko_open_window: foreign host refused"},
  };
  // Refused before the application is asked for anything.
  appshell::App app(nullptr);
  for (const auto& c : cases) {
    auto r = vesko_open_window(app, c.url, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

// Same two refusals, with messages that carry no command name. The right host without a scheme is
// still a bad address, as is text shaped like a command-line option.
TEST(OpenAppWindow, RefusedAddresses) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"", "bad address"},
      {"app.vesko.io/app/sleep", "bad address"},
      {"http://app.vesko.io/app/sleep", "foreign host refused"},
      {"https://other.test/app/sleep", "foreign host refused"},
      {"https://sub.vesko.io/app/sleep", "foreign host refused"},
      {"--vesko-signout", "bad address"},
  };
  for (const auto& c : cases) {
    auto r = vesko_open_app_window(c.url);
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

}  // namespace
