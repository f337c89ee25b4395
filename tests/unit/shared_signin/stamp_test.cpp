#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shared_signin/stamp.h"
#include "temp_dir.h"

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  int64_t value;  // what the file reads as
};

class StampRead : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StampRead, ReadsTheTrimmedDecimalOrZero) {
  TempDir dir;
  std::ofstream(dir.path() / "signed-out-at", std::ios::binary) << GetParam().text;
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), GetParam().value);
}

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

TEST(StampRead, MissingFileOrFolderReadsZeroAndCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "signed-out-at"));
  EXPECT_EQ(signin::read_signed_out_at(dir.path() / "absent"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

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
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir.path()), 0);
}

TEST(StampWrite, WritesTheValueAndALineFeedOnly) {
  TempDir dir;
  std::ofstream(dir.path() / "signed-out-at") << "123456789012345678 and more\n";
  ASSERT_TRUE(signin::write_signed_out_at(dir.path(), 7));
  std::ifstream in(dir.path() / "signed-out-at", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "7\n");
}

TEST(StampWrite, NewFileGetsMode0666BeforeTheMask) {
  TempDir dir;
  mode_t old = ::umask(0);
  bool ok = signin::write_signed_out_at(dir.path(), -1);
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
  std::ifstream in(dir.path() / "target");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
}

}  // namespace
