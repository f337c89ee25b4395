// The pure rules: installer names, base64, program versions, update progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "installer/download_slots.h"
#include "fixtures.h"
#include "installer/program_version.h"
#include "installer/updater.h"

namespace {

// Feeds tables of inputs to functions that need no files and no slot, and compares each result or
// error text exactly. A loop goes through each table and names the row that failed by its input.
// Only the base64 round trip uses generated data, from a fixed seed so that a failure repeats. The
// tests share no state and can run in any order.
struct NameCase {
  std::string input;
  std::string expected;  // the name, or the error text
  bool ok;
};

TEST(InstallerName, CleansOrRefuses) {
  const std::string bad = "bad installer name", kind = "unsupported installer kind";
  // What follows the last slash or backslash is kept, characters that are not accepted are
  // dropped, and dots at both ends go. The limit is 128 characters after that cleaning: 124
  // letters and ".deb" just fit, 125 do not, and the last row passes although it starts out with
  // 135. A name cleaned down to ".deb" loses its dot as well and has no extension left.
  const NameCase cases[] = {
      {"setup.EXE", "setup.EXE", true},
      {"my app.deb", "myapp.deb", true},
      {"../../x/pkg.deb", "pkg.deb", true},
      {"C:\\Temp\\pkg.msi", "pkg.msi", true},
      {"pkg.deb.", "pkg.deb", true},
      {"..Tool.AppImage..", "Tool.AppImage", true},
      {"Tool-1.2_x64.appimage", "Tool-1.2_x64.appimage", true},
      {"a\"b;c$(d).deb", "abcd.deb", true},
      {std::string("nul\0cut.deb", 11), "nulcut.deb", true},
      {"folder/", bad, false},
      {"folder\\", bad, false},
      {"....", bad, false},
      {"", bad, false},
      {"\xD9\x85\xD9\x84\xD9\x81.deb", kind, false},  // only the dot and "deb" are kept
      {"pkg.zip", kind, false},
      {"pkg.deb.zip", kind, false},
      {"pkgdeb", kind, false},
      {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb", true},
      {std::string(125, 'a') + ".deb", bad, false},
      {"...." + std::string(124, 'a') + ".deb...", std::string(124, 'a') + ".deb", true},
  };
  for (const auto& c : cases) {
    auto r = sanitize_installer_name(c.input);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.input << " -> " << r.error();
      EXPECT_EQ(*r, c.expected) << c.input;
    } else {
      ASSERT_FALSE(r.has_value()) << c.input << " -> " << *r;
      EXPECT_EQ(r.error(), c.expected) << c.input;
    }
  }
}

struct Base64Case {
  std::string text;
  std::string bytes;
  // True by default, so that rows that decode need just the text and the bytes.
  bool ok = true;
};

TEST(Base64, DecodesLikeTheBitAccumulator) {
  // Each character adds six bits, and a byte is taken whenever eight are there. "QQ" gives 010000
  // 010000: the first eight are 0x41, "A", and four are left over and dropped. In "QR" the
  // leftover is 0001, with the same result. A single "Q" has six bits, too few for a byte, so it
  // gives nothing and is no error.
  const Base64Case cases[] = {
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q Q\r\n==", "A"},
      {"QQ==QQ==", "A"},  // the first "=" ends decoding
      {"QQ=-", "A"},      // nothing after "=" is looked at
      {"Q", ""},
      {"", ""},
      {"====", ""},
      {" \t\r\n", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},
      {"a G\tV s\nb G\r8", "hello"},
      {"aGVs bG8gd29y bGQ=", "hello world"},
      {"/+8=", "\xff\xef"},
      {"AAAA", std::string(3, '\0')},
      {"QR==", "A"},  // pending bits are dropped whatever their value
      {"-", "", false},
      {"_", "", false},
      {"QQ-=", "", false},
      {"QQ\v==", "", false},  // vertical tab is not white space here
      {"QQ\f", "", false},
      {"aGVs\xc2\xa0" "bG8=", "", false},  // nor is a no-break space
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.text);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << "[" << c.text << "] " << r.error();
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << "[" << c.text << "]";
    } else {
      ASSERT_FALSE(r.has_value()) << "[" << c.text << "]";
      EXPECT_EQ(r.error(), "bad base64");
    }
  }
}

TEST(Base64, RoundTripsEveryByteWithWhiteSpaceAnywhere) {
  std::mt19937 rng(7);
  // 10007 is two more than a multiple of three, so the last group is not a full one. The
  // generator's sequence is fixed by the C++ standard, so the bytes are the same on each platform.
  std::string bytes(10007, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  const std::string plain = to_base64(bytes);

  // Line breaks every 76 characters, and a blank that puts every later group
  // off its four-character boundary.
  std::string wrapped;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (i == 1) wrapped += ' ';
    if (i > 0 && i % 76 == 0) wrapped += "\r\n";
    wrapped += plain[i];
  }
  for (const std::string& text : {plain, wrapped}) {
    auto r = decode_base64(text);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::string(r->begin(), r->end()), bytes);
  }
}

TEST(ProgramVersion, TakesTheFirstDottedNumber) {
  // The rows fit one rule: take the first run of digits and dots that has a dot in it, and cut the
  // dots at its end. In "Tool-x86_64.AppImage" the run "86" has no dot, while "64." gets one from
  // the extension, so the answer is "64".
  const std::pair<std::string, std::string> cases[] = {
      {"Tool-1.2.3-x86_64.AppImage", "1.2.3"},
      {"Tool-x86_64.AppImage", "64"},
      {"Tool.AppImage", ""},
      {"Tool-2.AppImage", "2"},
      {"Tool-1.0..AppImage", "1.0"},
      {"Tool.APPIMAGE", ""},
      {".AppImage", ""},
      {"v10.4-beta.AppImage", "10.4"},
      {"Tool-.5.AppImage", ""},  // the run ".5." starts with a dot
      {"2024.01.AppImage", "2024.01"},
  };
  for (const auto& [file, version] : cases) EXPECT_EQ(program_version(file), version) << file;
}

TEST(UpdateProgress, PercentRoundsHalfAwayAndCaps) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  const struct {
    uint64_t received, total;
    int percent;
  } cases[] = {
      {1, 8, 13}, {2, 3, 67}, {150, 100, 100}, {0, 0, -1}, {5, 0, -1},   {0, 10, 0},
      {1, 200, 1}, {1, 201, 0}, {10, 10, 100}, {max, 1, 100}, {max, max, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST(UpdateProgress, CompactJsonInFixedOrder) {
  EXPECT_EQ(update_progress_json(1048576, 8388608), R"({"received":1048576,"total":8388608,"percent":13})");
  EXPECT_EQ(update_progress_json(42, 0), R"({"received":42,"total":0,"percent":-1})");
  // The largest 64-bit value must come out digit for digit: passing through a double would round
  // it, and a signed type would print -1.
  EXPECT_EQ(update_progress_json(18446744073709551615u, 18446744073709551615u),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

}  // namespace
