#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "shared_signin/lock.h"
#include "temp_dir.h"
#include "planted.h"

using namespace std::chrono_literals;
using signin::acquire_device_lock;
using signin::DeviceLock;
using signin::LockBusy;
using signin::LockFailed;

namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sets a file's modification time `offset` away from now.
void set_mtime(const std::filesystem::path& p, std::chrono::seconds offset) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct timeval times[2] = {now, now};
  times[1].tv_sec += offset.count();
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DeviceLock, TakesWritesPidAndReleasesOnDrop) {
  TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  {
    auto outcome = acquire_device_lock(dir, 0s);
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
    auto& lock = std::get<DeviceLock>(outcome);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.path(), dir / "device.lock");
    EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(DeviceLock, LockFileModeIs0666BeforeTheMask) {
  TempDir tmp;
  mode_t old = ::umask(0);
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ::umask(old);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  EXPECT_EQ(mode_of(tmp.path() / "device.lock"), 0666u);
}

TEST(DeviceLock, ReleaseIsOnceAndMovesCarryTheHold) {
  TempDir tmp;
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  DeviceLock moved = std::move(std::get<DeviceLock>(outcome));
  EXPECT_FALSE(std::get<DeviceLock>(outcome).held());
  EXPECT_TRUE(moved.held());
  moved.release_device_lock();
  EXPECT_FALSE(moved.held());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock"));
  // A second release must not remove another holder's file.
  std::ofstream(tmp.path() / "device.lock") << "1\n";
  moved.release_device_lock();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, ExistingFolderIsSetTo0700) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  { auto outcome = acquire_device_lock(tmp.path(), 0s); }
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
  // Also when the attempt ends busy.
  std::ofstream(tmp.path() / "device.lock") << "1\n";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0750), 0);
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(outcome));
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
}

TEST(DeviceLock, FreshLockGivesBusyNoSoonerThanTheWait) {
  TempDir tmp;
  std::ofstream(tmp.path() / "device.lock") << "1\n";
  auto start = std::chrono::steady_clock::now();
  auto outcome = acquire_device_lock(tmp.path(), 300ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(std::holds_alternative<LockBusy>(outcome));
  EXPECT_GE(elapsed, 300ms);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, StaleLockIsRemovedAndTakenWithoutPause) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  std::ofstream(file) << "999999\n";
  set_mtime(file, -21s);
  // With no wait at all, only an immediate retry can take the lock.
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, YoungLockIsNotStale) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  std::ofstream(file) << "1\n";
  // Young with room to spare: it ages while the test runs.
  set_mtime(file, -17s);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 0s)));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(DeviceLock, FutureLockIsNeverRemoved) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  std::ofstream(file) << "1\n";
  set_mtime(file, 3600s);
  auto start = std::chrono::steady_clock::now();
  auto outcome = acquire_device_lock(tmp.path(), 200ms);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(outcome));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(read_file(file), "1\n");
}

TEST(DeviceLock, WaiterTakesTheLockOnceItIsReleased) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(first));
  std::thread releaser([&] {
    std::this_thread::sleep_for(150ms);
    std::get<DeviceLock>(first).release_device_lock();
  });
  auto second = acquire_device_lock(tmp.path(), 60s);
  releaser.join();
  EXPECT_TRUE(std::holds_alternative<DeviceLock>(second));
}

TEST(DeviceLock, FolderThatCannotBeCreatedFails) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto outcome = acquire_device_lock(tmp.path() / "file" / "dir", 0s);
  ASSERT_TRUE(std::holds_alternative<LockFailed>(outcome));
  EXPECT_FALSE(std::get<LockFailed>(outcome).text.empty());
}

TEST(DeviceLockSafety, SymbolicLinkFolderFailsAndStaysUntouched) {
  TempDir tmp;
  auto real = tmp.path() / "real";
  std::filesystem::create_directory(real);
  ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(real, tmp.path() / "link");
  auto outcome = acquire_device_lock(tmp.path() / "link", 0s);
  EXPECT_TRUE(std::holds_alternative<LockFailed>(outcome));
  EXPECT_FALSE(std::filesystem::exists(real / "device.lock"));
  EXPECT_EQ(mode_of(real), 0755u);
}

TEST(DeviceLockSafety, FolderOfAnotherUserFailsAndStaysUntouched) {
  TempDir tmp;
  std::filesystem::path dir;
  if (::geteuid() == 0) {
    dir = tmp.path() / "theirs";
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  } else {
    // Without root, a shared folder of the system serves: "/tmp" is root's.
    dir = "/tmp";
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid == ::geteuid() || std::filesystem::exists(dir / "device.lock"))
      GTEST_SKIP() << "no folder of another user to try";
  }
  mode_t before = mode_of(dir);
  auto outcome = acquire_device_lock(dir, 0s);
  EXPECT_TRUE(std::holds_alternative<LockFailed>(outcome));
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  EXPECT_EQ(mode_of(dir), before);
}

TEST(DeviceLockSafety, LockFileThatIsASymbolicLinkIsNotFollowed) {
  TempDir tmp;
  auto target = tmp.path() / "target";
  std::filesystem::create_symlink(target, tmp.path() / "device.lock");  // dangling
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  EXPECT_FALSE(std::holds_alternative<DeviceLock>(outcome));
  EXPECT_FALSE(std::filesystem::exists(target));
}

std::chrono::system_clock::time_point mtime_of(const std::filesystem::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Another of the maker's programs, taking the lock exactly by the shared
// rules: exclusive creation, and a file older than 20 s removed outright.
bool letter_peer_takes_lock(const std::filesystem::path& dir) {
  auto path = dir / "device.lock";
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (std::chrono::system_clock::now() - mtime_of(path) <= 20s) return false;
    ::unlink(path.c_str());
  }
}

// Many waiters find one dead holder's lock at the same instant: exactly one
// of them may take it.
TEST(DeviceLockStale, ManyWaitersAtOnceAdmitOneHolder) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  constexpr int kThreads = 8, kTrials = 150;
  int overlapping_trials = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::ofstream(file) << "999999\n";
    set_mtime(file, -30s);
    std::atomic<int> holders{0};
    std::barrier start(kThreads), done(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto outcome = acquire_device_lock(tmp.path(), 0s);
        if (std::holds_alternative<DeviceLock>(outcome)) holders.fetch_add(1);
        // Everyone keeps what they got until all have tried.
        done.arrive_and_wait();
      });
    for (auto& t : threads) t.join();
    if (holders.load() != 1) ++overlapping_trials;
    ASSERT_FALSE(std::filesystem::exists(file)) << "trial " << trial;
    ASSERT_EQ(entries_in(tmp.path()), 0u) << "a lock set aside was left, trial " << trial;
  }
  EXPECT_EQ(overlapping_trials, 0) << "of " << kTrials;
}

// A holder that takes longer than the stale age (two slow requests) keeps
// its lock: neither this library nor a program that follows the shared
// rules to the letter may take it as a dead holder's.
TEST(DeviceLockStale, LiveHolderKeepsItsLockFresh) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  // As if it had held the lock for half a minute already.
  set_mtime(file, -30s);
  // The holder's next renewal (due within kLockRefresh) must come well
  // within the stale age, however busy the machine.
  auto until = std::chrono::steady_clock::now() + signin::kStaleLockAge;
  while (std::chrono::system_clock::now() - mtime_of(file) > 10s && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_LT(std::chrono::system_clock::now() - mtime_of(file), 10s);
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 0s)));
  EXPECT_FALSE(letter_peer_takes_lock(tmp.path()));
  EXPECT_EQ(read_file(file), std::to_string(::getpid()) + "\n");
  std::get<DeviceLock>(outcome).release_device_lock();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(letter_peer_takes_lock(tmp.path()));
}

// A lock broken while its holder was away (a machine that slept) is the new
// holder's: the old holder's release leaves it.
TEST(DeviceLockStale, ReleaseRemovesOnlyItsOwnLock) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  set_mtime(file, -30s);
  ASSERT_TRUE(letter_peer_takes_lock(tmp.path()));
  std::ofstream(file) << "4242\n";
  std::get<DeviceLock>(outcome).release_device_lock();
  EXPECT_FALSE(std::get<DeviceLock>(outcome).held());
  EXPECT_EQ(read_file(file), "4242\n");
}

TEST(DeviceLockStale, DeadHolderOfALetterPeerIsTakenAfterTheStaleAge) {
  TempDir tmp;
  ASSERT_TRUE(letter_peer_takes_lock(tmp.path()));
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 0s)));
  set_mtime(tmp.path() / "device.lock", -21s);
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  EXPECT_EQ(entries_in(tmp.path()), 1u);
}

// Nothing but a regular file is ever made at the lock's name: anything else
// is refused at once, and left as it is.
TEST(DeviceLockSafety, NonRegularFileAtTheLockIsRefusedAtOnce) {
  for (const auto& c : non_regular_files()) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto file = tmp.path() / "device.lock";
    c.plant(file);
    // Old enough to count as stale: it is still not removed.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), old, AT_SYMLINK_NOFOLLOW);
    auto type = std::filesystem::symlink_status(file).type();
    auto start = std::chrono::steady_clock::now();
    // At once: long before the wait would be used up.
    auto outcome = acquire_device_lock(tmp.path(), 120s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_TRUE(std::holds_alternative<LockFailed>(outcome));
    EXPECT_EQ(std::get<LockFailed>(outcome).text, "device.lock is not a regular file");
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), type);
    EXPECT_EQ(entries_in(tmp.path()), 1u);
  }
}

// Several processes increment one counter under the lock; none may lose an update.
TEST(DeviceLockContention, ProcessesNeverLoseAnUpdate) {
  TempDir tmp;
  auto counter = tmp.path() / "counter";
  std::ofstream(counter) << 0;
  constexpr int kProcesses = 4, kRounds = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      for (int i = 0; i < kRounds && code == 0; ++i) {
        auto outcome = acquire_device_lock(tmp.path(), 60s);
        if (!std::holds_alternative<DeviceLock>(outcome)) {
          code = 3;
          break;
        }
        long value = std::stol(read_file(counter));
        std::this_thread::sleep_for(1ms);
        std::ofstream(counter, std::ios::trunc) << value + 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(std::stol(read_file(counter)), kProcesses * kRounds);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "device.lock"));
}

}  // namespace
