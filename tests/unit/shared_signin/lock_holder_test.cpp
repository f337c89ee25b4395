// A holder of the device lock that is paused (a stopped process, a
// suspended machine) or whose lock another program broke, and the files a
// killed run leaves in the sign-in folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "planted.h"
#include "shared_signin/lock.h"
#include "shared_signin/stamp.h"
#include "temp_dir.h"

using namespace std::chrono_literals;
using signin::acquire_device_lock;
using signin::DeviceLock;
using signin::LockBusy;

namespace {

// Sets a file's times `offset` away from now, without following a link.
void age(const std::filesystem::path& p, std::chrono::seconds offset) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += offset.count();
  struct timespec times[2] = {now, now};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that runs `work` and reports through a pipe when it is
// ready; `work` gets the descriptors to report on and to wait on.
class Child {
 public:
  explicit Child(const std::function<void(int ready, int go)>& work) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      work(up[1], down[0]);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    ready_ = up[0];
    go_ = down[1];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(ready_);
    ::close(go_);
  }
  // Waits for the child's report: true once it came.
  bool wait_ready() {
    char c;
    return ::read(ready_, &c, 1) == 1;
  }
  void go() { (void)!::write(go_, "g", 1); }
  pid_t pid() const { return pid_; }
  // The exit status once the child has ended.
  int wait_exit() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
  int go_ = -1;
};

void report(int fd) { (void)!::write(fd, "r", 1); }
void await(int fd) {
  char c;
  (void)!::read(fd, &c, 1);
}

// A holder that is only paused keeps its lock, however old the lock file
// looks: a stopped process stands for a laptop's suspend.
TEST(DeviceLockPausedHolder, IsNeverTakenForADeadOne) {
  TempDir tmp;
  auto file = tmp.path() / "device.lock";
  Child holder([&](int ready, int) {
    auto outcome = acquire_device_lock(tmp.path(), 0s);
    if (!std::holds_alternative<DeviceLock>(outcome)) ::_exit(3);
    report(ready);
    ::raise(SIGSTOP);
    // Resumed: still the holder, and it releases as usual.
    DeviceLock& lock = std::get<DeviceLock>(outcome);
    bool ours = lock.still_ours();
    lock.release_device_lock();
    ::_exit(ours ? 0 : 4);
  });
  ASSERT_TRUE(holder.wait_ready());
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid(), &status, WUNTRACED), holder.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  ino_t held = inode_of(file);
  age(file, -3600s);

  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 0s)));
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 300ms)));
  EXPECT_EQ(inode_of(file), held);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"device.lock"}) << "nothing set aside";

  ASSERT_EQ(::kill(holder.pid(), SIGCONT), 0);
  EXPECT_EQ(holder.wait_exit(), 0);
  EXPECT_TRUE(std::holds_alternative<DeviceLock>(acquire_device_lock(tmp.path(), 0s)));
}

// A holder that really died leaves no kernel lock: its stale file goes.
TEST(DeviceLockPausedHolder, AKilledHoldersLockStillGoesAfterTheStaleAge) {
  TempDir tmp;
  Child holder([&](int ready, int go) {
    auto outcome = acquire_device_lock(tmp.path(), 0s);
    if (!std::holds_alternative<DeviceLock>(outcome)) ::_exit(3);
    report(ready);
    await(go);
  });
  ASSERT_TRUE(holder.wait_ready());
  ::kill(holder.pid(), SIGKILL);
  holder.wait_exit();
  auto file = tmp.path() / "device.lock";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::holds_alternative<LockBusy>(acquire_device_lock(tmp.path(), 0s))) << "young: not stale yet";
  age(file, -21s);
  EXPECT_TRUE(std::holds_alternative<DeviceLock>(acquire_device_lock(tmp.path(), 0s)));
}

// Another program broke the lock and took it: the old holder writes nothing.
TEST(DeviceLockTakenOver, TheHolderNoLongerWritesTheStamp) {
  TempDir tmp;
  auto outcome = acquire_device_lock(tmp.path(), 0s);
  ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  const DeviceLock& lock = std::get<DeviceLock>(outcome);
  ASSERT_TRUE(signin::advance_signed_out_at(tmp.path(), nullptr, &lock));
  int64_t before = signin::read_signed_out_at(tmp.path());
  EXPECT_TRUE(lock.still_ours());

  // The other program's own lock file now stands at the name.
  std::ofstream(tmp.path() / "theirs") << "4242\n";
  std::filesystem::rename(tmp.path() / "theirs", tmp.path() / "device.lock");
  EXPECT_FALSE(lock.still_ours());
  EXPECT_FALSE(signin::advance_signed_out_at(tmp.path(), nullptr, &lock));
  EXPECT_FALSE(signin::write_signed_out_at(tmp.path(), before + 100, &lock));
  EXPECT_EQ(signin::read_signed_out_at(tmp.path()), before);
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"device.lock", "signed-out-at"}));
}

// What a killed run can leave: a lock set aside while a waiter removed it,
// and a stamp written but not yet renamed. The next holder removes them once
// nobody uses them, and nothing else.
TEST(SigninFolderLeftovers, AbandonedOnesGoWhenTheLockIsTaken) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {"device.lock.stale-4242-1", -3600s, true},
      {"signed-out-at.new-0123456789abcdef", -3600s, true},
      {"device.lock.stale-4242-2", -21s, true},
      // Young ones may be in the instant between being made and being locked.
      {"device.lock.stale-4242-3", -5s, false},
      {"signed-out-at.new-fedcba9876543210", 0s, false},
      // Not ours to remove.
      {"signed-out-at.old", -3600s, false},
      {"device.lock.keep", -3600s, false},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    std::ofstream(tmp.path() / c.name) << "1\n";
    age(tmp.path() / c.name, c.age);
  }
  {
    auto outcome = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
  }
  for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(tmp.path() / c.name), c.removed) << c.name;
}

TEST(SigninFolderLeftovers, OneThatALiveProcessUsesStays) {
  TempDir tmp;
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "a waiter's shared lock" : "a writer's exclusive lock");
    auto file = tmp.path() / (shared ? "device.lock.stale-77-1" : "signed-out-at.new-00000000000000aa");
    Child user([&](int ready, int go) {
      int fd = ::open(file.c_str(), (shared ? O_RDONLY : O_WRONLY) | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = shared ? F_RDLCK : F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(3);
      report(ready);
      await(go);
    });
    ASSERT_TRUE(user.wait_ready());
    age(file, -3600s);
    {
      auto outcome = acquire_device_lock(tmp.path(), 0s);
      ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
    }
    EXPECT_TRUE(std::filesystem::exists(file)) << "in use";
    user.go();
    EXPECT_EQ(user.wait_exit(), 0);
    {
      auto outcome = acquire_device_lock(tmp.path(), 0s);
      ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "abandoned once its user ended";
  }
}

TEST(SigninFolderLeftovers, NonRegularFilesUnderTheNamesAreLeftAlone) {
  for (const auto& c : non_regular_files()) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto file = tmp.path() / "signed-out-at.new-1111111111111111";
    c.plant(file);
    age(file, -3600s);
    auto start = std::chrono::steady_clock::now();
    {
      auto outcome = acquire_device_lock(tmp.path(), 0s);
      ASSERT_TRUE(std::holds_alternative<DeviceLock>(outcome));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "never opened blocking";
    EXPECT_TRUE(std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found);
  }
}

}  // namespace
