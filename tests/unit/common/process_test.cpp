// Child processes: exit codes, start failures, reaping, and a clean signal
// state for children started from threads that block signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/process.h"

namespace {

using namespace std::chrono_literals;

TEST(Process, WaitGivesTheExitCodeOrMinusOneForASignal) {
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -KILL $$", -1}, {"kill -TERM $$", -1}};
  for (const auto& c : cases) {
    auto r = spawn_and_wait({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(r.has_value()) << c.script << ": " << r.error();
    EXPECT_EQ(*r, c.code) << c.script;
  }
}

TEST(Process, StartFailuresGiveTheSystemErrorText) {
  const std::string missing = "no-such-program-" + std::to_string(::getpid());
  auto waited = spawn_and_wait({missing});
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "No such file or directory (os error 2)");
  auto detached = spawn_detached({missing});
  ASSERT_FALSE(detached.has_value());
  EXPECT_EQ(detached.error(), "No such file or directory (os error 2)");
  // A file without execute permission, named by path.
  auto plain = std::filesystem::temp_directory_path() / ("not-a-program-" + std::to_string(::getpid()));
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto not_executable = spawn_and_wait({plain.string()});
  std::filesystem::remove(plain);
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error(), "Permission denied (os error 13)");
}

TEST(Process, ArgumentWithNulByteIsRefusedNotCut) {
  const std::string with_nul("ab\0cd", 5);
  for (const auto& argv : {std::vector<std::string>{"/bin/true", with_nul}, std::vector<std::string>{with_nul}}) {
    auto r = spawn_and_wait(argv);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "a process argument holds a NUL byte");
    EXPECT_FALSE(spawn_detached(argv).has_value());
  }
}

TEST(Process, OsErrorText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
  // No shell in between: each item is one argument, metacharacters and all.
  const std::string tricky = "a b; $(echo x) `y` 'q' \"z\" *";
  auto r = spawn_and_wait({"/bin/sh", "-c", "test \"$1\" = \"$2\" && test $# = 2", "sh", tricky, tricky});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0);
}

TEST(Process, ChildGetsOnlyTheStandardStreams) {
  // Descriptors left open without close-on-exec, as a library might leave them.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int dir = ::open("/", O_RDONLY);
  ASSERT_GE(dir, 0);
  // The shell keeps a descriptor of its own, so look for ours by number.
  std::string check = "test -e /proc/$$/fd/2";
  for (int fd : {fds[0], fds[1], dir}) check += " && test ! -e /proc/$$/fd/" + std::to_string(fd);
  for (auto options : {SpawnOptions{}, SpawnOptions{Stdio::Null, Stdio::Null, Stdio::Null}}) {
    auto r = spawn_and_wait({"/bin/sh", "-c", check}, options);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, 0);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  ::close(dir);
}

int zombie_children(bool any_state = false);

TEST(Process, WaitWithALimit) {
  using clock = std::chrono::steady_clock;
  auto quick = spawn_and_wait({"/bin/sh", "-c", "exit 4"}, {}, 60000ms);
  ASSERT_TRUE(quick.has_value()) << quick.error();
  EXPECT_EQ(*quick, 4);

  // The child would run for a minute: it is killed and reaped at the limit.
  auto began = clock::now();
  auto slow = spawn_and_wait({"/bin/sleep", "60"}, {}, 300ms);
  auto took = clock::now() - began;
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "/bin/sleep did not end within 300 ms and was stopped");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(zombie_children(), 0);
}

// Children of this process that are zombies (or, with any_state, that exist at all).
int zombie_children(bool any_state) {
  int zombies = 0;
  const std::string me = std::to_string(::getpid());
  for (auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && (any_state || state == "Z")) ++zombies;
  }
  return zombies;
}

TEST(Process, DetachedChildrenAreReaped) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(spawn_detached({"/bin/true"}).has_value());
  // Every child gone from the process table: ended and reaped. An unreaped
  // one would stay there as a zombie for good.
  auto until = std::chrono::steady_clock::now() + 60s;
  while (zombie_children(true) > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombie_children(true), 0);
}

TEST(Process, NullStreams) {
  const char* check =
      "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
      "test \"$(readlink /proc/$$/fd/2)\" = /dev/null";
  auto r = spawn_and_wait({"/bin/sh", "-c", check}, SpawnOptions{Stdio::Null, Stdio::Null, Stdio::Null});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0);
}

// The runtime's pool threads block every signal; a child must not inherit
// that, nor an ignored SIGPIPE, or it could not be stopped normally.
TEST(Process, ChildStartsWithNoBlockedOrIgnoredSignals) {
  // C library internals may keep their own real-time signals ignored, so only
  // the classic signals 1 to 31 count for SigIgn.
  const char* check =
      "blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status); "
      "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
      "test $((0x$blk)) = 0 && test $((0x$ign & 0x7fffffff)) = 0";
  std::expected<int, std::string> r = std::unexpected(std::string("not run"));
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    sigaction(SIGPIPE, &ignore, &old);
    r = spawn_and_wait({"/bin/sh", "-c", check});
    sigaction(SIGPIPE, &old, nullptr);
  }).join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 0);
}

}  // namespace
