#include "shared_signin/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "own_dir.h"

namespace signin {

namespace {

constexpr const char* kLockName = "device.lock";

// True when the file's modification time lies more than the stale age in the
// past by the wall clock. An unreadable or future time is never stale.
bool lock_is_stale(int dirfd) {
  struct stat st;
  if (::fstatat(dirfd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  using namespace std::chrono;
  auto mtime = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  auto wall = seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
  return wall - mtime > kStaleLockAge;
}

void write_pid(int fd) {
  std::string line = std::to_string(::getpid()) + "\n";
  // A failed write leaves an empty lock file, which locks all the same.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
}

}  // namespace

DeviceLock::DeviceLock(DeviceLock&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
  other.held_ = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock();
    path_ = std::move(other.path_);
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

void DeviceLock::release_device_lock() {
  if (!held_) return;
  ::unlink(path_.c_str());
  held_ = false;
}

LockOutcome acquire_device_lock(const std::filesystem::path& dir, std::chrono::nanoseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return LockFailed{os_error_text(ec.value())};
  auto folder = open_own_dir(dir);
  if (!folder) return LockFailed{folder.error()};
  ::fchmod(folder->get(), 0700);

  std::filesystem::path lock_path = dir / kLockName;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    Fd file(::openat(folder->get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file) {
      write_pid(file.get());
      return DeviceLock(lock_path);
    }
    if (errno != EEXIST) return LockFailed{os_error_text(errno)};

    if (lock_is_stale(folder->get())) {
      // Retry at once, but only when the stale file is really gone: a file
      // that cannot be removed would otherwise make this loop spin forever.
      if (::unlinkat(folder->get(), kLockName, 0) == 0 || errno == ENOENT) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return LockBusy{};
    std::this_thread::sleep_for(kLockPoll);
  }
}

}  // namespace signin
