#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "shared_signin/lock.h"
#include "temp_dir.h"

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
  set_mtime(file, -19s);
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
  auto second = acquire_device_lock(tmp.path(), 3s);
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
        auto outcome = acquire_device_lock(tmp.path(), 15s);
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
