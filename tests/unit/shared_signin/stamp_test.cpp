/*
 * Pins down how the signed-out stamp is read, written and advanced as a decimal number in the file
 * signed-out-at. Reading never reports an error: whatever is missing, malformed or refused reads
 * as 0. Writing and advancing return an error instead and leave what stood at the name untouched.
 * Two tests run a reader and a writer thread on one folder, since readers take no lock and must
 * still see whole values that do not run ahead of the seen counter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "shared_signin/record.h"

#include "shared_signin/stamp.h"
#include "temp_dir.h"
#include "planted.h"

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  int64_t value;  // what the file reads as
};

class StampRead : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StampRead, ReadsTheTrimmedDecimalOrZero) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // read. Binary mode keeps the bytes as given.
  std::ofstream(dir.path() / "signed-out-at", std::ios::binary) << GetParam().text;
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), GetParam().value);
}

// White space is trimmed at both ends, Unicode spaces included, and one sign is allowed; anything
// else beside the digits makes the whole text read as 0. Numbers out of range are not clamped:
// 9223372036854775807 is kept, one more reads as 0. The literal before the 9 is split because 9 is
// a hex digit and would otherwise join the \x80 escape.
INSTANTIATE_TEST_SUITE_P(
    Table, StampRead,
    ::testing::Values(ParseCase{"space_42_line_feed", " 42\n", 42},
                      ParseCase{"plain", "1700000000000\n", 1700000000000},
                      ParseCase{"negative", "-5", -5},
                      ParseCase{"plus", "+7", 7},
                      ParseCase{"unicode_space_around", "\xE3\x80\x80" "9\xC2\xA0", 9},
                      ParseCase{"letters", "abc", 0},
                      ParseCase{"trailing_letter", "42x", 0},
                      ParseCase{"inner_space", "4 2", 0},
                      ParseCase{"lone_minus", "-", 0},
                      ParseCase{"lone_plus", "+", 0},
                      ParseCase{"plus_minus", "+-5", 0},
                      ParseCase{"double_minus", "--5", 0},
                      ParseCase{"empty", "", 0},
                      ParseCase{"only_white_space", " \n", 0},
                      ParseCase{"i64_max", "9223372036854775807", INT64_MAX},
                      ParseCase{"i64_min", "-9223372036854775808", INT64_MIN},
                      ParseCase{"beyond_i64", "9223372036854775808", 0},
                      ParseCase{"below_i64", "-9223372036854775809", 0},
                      ParseCase{"hex", "0x10", 0},
                      ParseCase{"fraction", "1.5", 0},
                      ParseCase{"not_utf8", "42\xff", 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Reading has no side effects: neither the file nor an absent folder is created by asking for the
// stamp.
TEST(StampRead, MissingFileOrFolderReadsZeroAndCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "signed-out-at"));
  EXPECT_EQ(signin::read_signed_out_at(dir.path() / "absent"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

// A plain open of a FIFO for reading waits until a writer comes. None ever does here, so a
// blocking open would hang the test instead of failing it.
TEST(StampRead, FifoUnderTheNameReadsZeroWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "signed-out-at").c_str(), 0600), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(StampSafety, FolderThatIsASymbolicLinkReadsZero) {
  TempDir dir;
  auto real = dir.path() / "real";
  std::filesystem::create_directory(real);
  std::ofstream(real / "signed-out-at") << "42\n";
  std::filesystem::create_directory_symlink(real, dir.path() / "link");
  // The direct read shows that the stamp itself is good, so the 0 below comes from the link alone.
  EXPECT_EQ(signin::read_signed_out_at(real), 42);
  EXPECT_EQ(signin::read_signed_out_at(dir.path() / "link"), 0);
}

TEST(StampSafety, StampThatIsASymbolicLinkReadsZero) {
  TempDir dir;
  std::ofstream(dir.path() / "elsewhere") << "42\n";
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "signed-out-at");
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(StampSafety, FolderOfAnotherUserReadsZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir dir;
  std::ofstream(dir.path() / "signed-out-at") << "42\n";
  // Only the folder changes hands; the stamp in it still belongs to the user running the test, so
  // the folder's owner alone decides the result.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(StampWrite, WritesTheValueAndALineFeedOnly) {
  TempDir dir;
  // The old text is longer than the new one, so an overwrite without truncation would show: "7\n"
  // laid over it would leave "3456..." behind.
  std::ofstream(dir.path() / "signed-out-at") << "123456789012345678 and more\n";
  ASSERT_TRUE(signin::write_signed_out_at(dir.path(), 7));
  std::ifstream in(dir.path() / "signed-out-at", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "7\n");
}

TEST(StampWrite, NewFileGetsMode0666BeforeTheMask) {
  TempDir dir;
  // With the mask at 0 the file's mode is exactly the one asked for; a mask of 022 would turn 0666
  // into 0644. The mask belongs to the whole process, so the result is kept in ok and asserted
  // only after the mask is back, as a failed ASSERT leaves the test at once.
  mode_t old = ::umask(0);
  bool ok = signin::write_signed_out_at(dir.path(), -1).has_value();
  ::umask(old);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "signed-out-at").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), -1);
}

TEST(StampWrite, NeverWritesThroughASymbolicLink) {
  TempDir dir;
  std::ofstream(dir.path() / "target") << "keep";
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "signed-out-at");
  EXPECT_FALSE(signin::write_signed_out_at(dir.path(), 5));
  // The target is checked as well as the result, since a refusal that came after truncating would
  // still have lost its text.
  std::ifstream in(dir.path() / "target");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
}

// Counts every name in the folder, so a leftover temporary or lock file shows up beside the stamp.
// The empty braces become a default directory_iterator, which is the end of the range.
size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Readers take no lock: every read must give the value before a write or
// the one after it, never an empty or partial file.
TEST(StampWrite, ReadersSeeTheOldValueOrTheNewNeverAPart) {
  TempDir dir;
  ASSERT_TRUE(signin::write_signed_out_at(dir.path(), 1));
  std::atomic<bool> writing{true};
  std::atomic<int64_t> last_written{1};
  std::atomic<long> reads{0};
  std::thread writer([&] {
    // Values of growing length, so a partial file would show; on until the
    // reader has had its share, however the threads are scheduled.
    for (int64_t v = 2; v < 8000 || reads.load() <= 100; ++v) {
      // A failed write ends the loop, and writing then turns false, so the reader's loop ends too.
      if (!signin::write_signed_out_at(dir.path(), v)) break;
      last_written.store(v);
    }
    writing.store(false);
  });
  long bad = 0, backwards = 0;
  int64_t previous = 1;
  while (writing.load()) {
    int64_t v = signin::read_signed_out_at(dir.path());
    ++reads;
    // The values written start at 1, so a 0 means that the reader met a missing, empty or
    // unreadable stamp.
    if (v <= 0) ++bad;
    // Values only grow, so a shortened number shows as a step back: "123" read out of "1234" is
    // below the 1233 before it.
    if (v < previous) ++backwards;
    previous = v;
  }
  // The writer must be joined before the final read is compared with last_written, which is set
  // only after each write has finished.
  writer.join();
  EXPECT_GT(reads.load(), 100);
  EXPECT_EQ(bad, 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), last_written.load());
  EXPECT_EQ(entries_in(dir.path()), 1u) << "a new file was left behind";
}

// A FIFO, a folder or a link at the stamp's name is refused at once with a
// clear text; nothing is written and nothing is left beside it.
TEST(StampWrite, NonRegularFileAtTheStampIsRefusedAtOnce) {
  for (const auto& c : non_regular_files()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto stamp = dir.path() / "signed-out-at";
    c.plant(stamp);
    // symlink_status looks at the link itself, so a link replaced by a regular file would be
    // noticed below.
    auto type = std::filesystem::symlink_status(stamp).type();
    auto start = std::chrono::steady_clock::now();
    auto written = signin::write_signed_out_at(dir.path(), 5);
    auto advanced = signin::advance_signed_out_at(dir.path());
    // Opening a named pipe to write would wait for a reader for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "signed-out-at is not a regular file");
    ASSERT_FALSE(advanced);
    EXPECT_EQ(advanced.error(), "signed-out-at is not a regular file");
    EXPECT_EQ(std::filesystem::symlink_status(stamp).type(), type);
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(StampAdvance, NextIsTheLargerOfNowAndPreviousPlusOne) {
  TempDir dir;
  int64_t before = signin::now_ms();
  auto first = signin::advance_signed_out_at(dir.path());
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  auto second = signin::advance_signed_out_at(dir.path());
  ASSERT_TRUE(second);
  EXPECT_GT(*second, *first);
  // An hour ahead of the clock, so now is the smaller choice and the result must be the previous
  // stamp plus one. The same rule keeps two sign-outs within one millisecond apart.
  int64_t ahead = signin::now_ms() + 3'600'000;
  ASSERT_TRUE(signin::write_signed_out_at(dir.path(), ahead));
  EXPECT_EQ(signin::advance_signed_out_at(dir.path()), ahead + 1);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), ahead + 1);
}

// This process's own sign-out is accounted for before its stamp can be
// read: a check that reads the file never finds a value above what was seen.
TEST(StampAdvance, OwnStampCountsAsSeenBeforeAnyoneCanReadIt) {
  TempDir dir;
  // Starts at 0, which is also what the missing file reads as, so reads before the first stamp do
  // not count as early.
  std::atomic<int64_t> seen{0};
  std::atomic<bool> writing{true};
  long early = 0, reads = 0;
  std::thread checker([&] {
    while (writing.load()) {
      // The file must be read before seen is loaded. The other way round, a stamp written between
      // the two steps would look early although it had been counted in time.
      int64_t v = signin::read_signed_out_at(dir.path());
      ++reads;
      if (v > seen.load()) ++early;
    }
  });
  int64_t last = 0;
  for (int i = 0; i < 3000; ++i) {
    auto v = signin::advance_signed_out_at(dir.path(), &seen);
    ASSERT_TRUE(v);
    last = *v;
  }
  writing.store(false);
  checker.join();
  EXPECT_EQ(early, 0) << "of " << reads << " reads";
  EXPECT_EQ(seen.load(), last);
}

// Although a stamp counts as seen before it can be read, a refused write must not leave the
// counter raised. The FIFO at the stamp's name forces the refusal.
TEST(StampAdvance, StampNotWrittenIsNotCountedAsSeen) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "signed-out-at").c_str(), 0600), 0);
  std::atomic<int64_t> seen{17};
  EXPECT_FALSE(signin::advance_signed_out_at(dir.path(), &seen));
  EXPECT_EQ(seen.load(), 17);
}

// The result tells whether the counter moved, so an equal value gives false. The last two calls
// use the ends of the range, where comparing by subtraction would overflow.
TEST(StampSeen, OnlyEverRaises) {
  std::atomic<int64_t> seen{100};
  EXPECT_FALSE(signin::raise_seen_stamp(seen, 99));
  EXPECT_FALSE(signin::raise_seen_stamp(seen, 100));
  EXPECT_EQ(seen.load(), 100);
  EXPECT_TRUE(signin::raise_seen_stamp(seen, 101));
  EXPECT_EQ(seen.load(), 101);
  EXPECT_TRUE(signin::raise_seen_stamp(seen, INT64_MAX));
  EXPECT_FALSE(signin::raise_seen_stamp(seen, INT64_MIN));
}

}  // namespace
