#include "shared_signin/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>

#include "lock_files.h"
#include "own_dir.h"

namespace signin {

namespace {

// How long a waiter or a release waits for another one of this library to
// finish removing a lock: that takes microseconds, unless the other process
// is stopped, and then going on unserialised beats hanging.
constexpr auto kTurnWait = std::chrono::seconds(2);

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A file judged stale, told apart also from a later file that got the same
// inode number once the judged one was gone.
struct Judged {
  Identity identity;
  struct timespec mtime;
  bool is(const struct stat& st) const {
    return identity == identity_of(st) && mtime.tv_sec == st.st_mtim.tv_sec && mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
};

bool is_stale(const struct stat& st) { return older_than(st, kStaleLockAge); }

void write_pid(int fd) {
  std::string line = std::to_string(::getpid()) + "\n";
  // A failed write leaves an empty lock file, which locks all the same.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
}

// The turn of one waiter or release of this library at removing a lock
// file: an advisory lock on the folder, through an open file description
// of its own, so threads of one process take turns as processes do. Other
// programs do not know it and are not held up by it.
class RemovalTurn {
 public:
  explicit RemovalTurn(int folder) : fd_(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) return;
    auto until = std::chrono::steady_clock::now() + kTurnWait;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Closing the description ends the turn.

 private:
  Fd fd_;
};

std::string aside_name() {
  static std::atomic<unsigned> counter{0};
  return std::string(kLockAsidePrefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Gone: the judged file is no longer the lock (removed now or before), so
// taking the lock may be tried again at once. InUse: a live holder of this
// library still has it, whatever its age.
enum class Removal { Gone, CannotRemove, InUse };

// Removes the lock file only while it is the stale one judged as `judged`
// and no live holder of this library keeps its kernel lock on it.
Removal remove_stale_lock(int folder, const Judged& judged) {
  RemovalTurn turn(folder);
  // Look again in our turn: another waiter may have removed it and taken
  // the lock meanwhile.
  struct stat st;
  if (::fstatat(folder, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return Removal::Gone;
  if (!judged.is(st) || !S_ISREG(st.st_mode) || !is_stale(st)) return Removal::Gone;

  // A holder that is only paused (a suspended machine, a stopped process)
  // keeps its exclusive kernel lock: then a shared one cannot be had. Held
  // from here on, the shared lock also marks the file set aside below as in
  // use, so a later clean-up never takes it for a leftover.
  Fd probe(::openat(folder, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!probe) return errno == ENOENT ? Removal::Gone : Removal::CannotRemove;
  if (::fstat(probe.get(), &st) != 0 || !judged.is(st)) return Removal::Gone;
  if (lock_open_file(probe.get(), false) == KernelLock::HeldElsewhere) return Removal::InUse;

  // A program that does not take turns may still swap the file between that
  // look and the removal: set it aside first and look at what was moved.
  std::string aside = aside_name();
  if (::renameat(folder, kLockName, folder, aside.c_str()) != 0)
    return errno == ENOENT ? Removal::Gone : Removal::CannotRemove;
  if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !judged.is(st)) {
    // Someone's fresh lock: put it back, unless the name was taken again
    // in that instant, which no file operation can rule out.
    (void)::linkat(folder, aside.c_str(), folder, kLockName, 0);
  }
  (void)::unlinkat(folder, aside.c_str(), 0);
  return Removal::Gone;
}

}  // namespace

// What a held guard owns: the folder and the lock file it created (with the
// file's kernel lock), and the thread that keeps the file's modification
// time fresh.
struct DeviceLock::Held {
  Held(Fd folder_fd, Fd file_fd, Identity id) : folder(std::move(folder_fd)), file(std::move(file_fd)), identity(id) {}

  // Renews every kLockRefresh by a clock that also counts suspended time,
  // so the first renewal after a resume comes at once, not up to a whole
  // period late while the waiters' wall clock has jumped ahead.
  void start_refresh() {
    Fd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC));
    if (!timer) throw std::system_error(errno, std::system_category());
    wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!wake) throw std::system_error(errno, std::system_category());
    struct itimerspec every {};
    every.it_interval.tv_sec = kLockRefresh.count();
    every.it_value.tv_sec = kLockRefresh.count();
    if (::timerfd_settime(timer.get(), 0, &every, nullptr) != 0) throw std::system_error(errno, std::system_category());
    refresher = std::thread([this, timer = std::move(timer)] {
      struct pollfd fds[2] = {{timer.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      for (;;) {
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (fds[1].revents != 0) return;
        uint64_t periods = 0;
        if (::read(timer.get(), &periods, sizeof periods) > 0) ::futimens(file.get(), nullptr);
      }
    });
  }
  void stop_refresh() {
    if (!refresher.joinable()) return;
    uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
    refresher.join();
  }
  ~Held() { stop_refresh(); }

  Fd folder;
  Fd file;
  Identity identity;
  Fd wake;
  std::thread refresher;
};

DeviceLock::DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held)
    : path_(std::move(path)), held_(std::move(held)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept = default;

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock();
    path_ = std::move(other.path_);
    held_ = std::move(other.held_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release_device_lock(); }

bool DeviceLock::still_ours() const {
  if (!held_) return false;
  struct stat st;
  return ::fstatat(held_->folder.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == held_->identity;
}

void DeviceLock::release_device_lock() {
  if (!held_) return;
  std::unique_ptr<Held> held = std::move(held_);
  held->stop_refresh();
  RemovalTurn turn(held->folder.get());
  // A lock broken while this holder was away (by a program that does not
  // know the kernel lock) now belongs to someone else: leave it to them.
  struct stat st;
  if (::fstatat(held->folder.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && identity_of(st) == held->identity)
    (void)::unlinkat(held->folder.get(), kLockName, 0);
  // The kernel lock ends as `held` closes the file, after the removal.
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
      // Tells this library's waiters that the holder lives, however old the
      // file may look. Without kernel locks the file locks all the same.
      (void)lock_open_file(file.get(), true);
      write_pid(file.get());
      struct stat st;
      if (::fstat(file.get(), &st) != 0) {
        int err = errno;
        (void)::unlinkat(folder->get(), kLockName, 0);
        return LockFailed{os_error_text(err)};
      }
      auto held = std::make_unique<DeviceLock::Held>(std::move(*folder), std::move(file), identity_of(st));
      try {
        held->start_refresh();
      } catch (const std::system_error& e) {
        // Without its renewal the lock would go stale under a live holder.
        (void)::unlinkat(held->folder.get(), kLockName, 0);
        return LockFailed{os_error_text(e.code().value())};
      }
      // The one who holds the lock cleans up after killed runs.
      remove_abandoned_files(held->folder.get());
      return DeviceLock(lock_path, std::move(held));
    }
    if (errno != EEXIST) return LockFailed{os_error_text(errno)};

    struct stat st;
    if (::fstatat(folder->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // None of the programs makes anything but a regular file here: what
      // else is there was planted, and waiting would not make it go away.
      if (!S_ISREG(st.st_mode)) return LockFailed{"device.lock is not a regular file"};
      // Retry at once, but only when the stale file is really gone: a file
      // that cannot be removed would otherwise make this loop spin forever.
      if (is_stale(st) && remove_stale_lock(folder->get(), Judged{identity_of(st), st.st_mtim}) == Removal::Gone) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return LockBusy{};
    std::this_thread::sleep_for(kLockPoll);
  }
}

}  // namespace signin
