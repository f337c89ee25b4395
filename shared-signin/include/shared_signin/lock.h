// The device lock: exclusive creation of "device.lock" in the sign-in folder
// serialises every change of the shared record between processes (and
// between threads of one process alike).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace signin {

struct LockBusy {};
struct LockFailed {
  std::string text;
};
class DeviceLock;
using LockOutcome = std::variant<DeviceLock, LockBusy, LockFailed>;

// Guard of a held lock. While held it keeps the lock file's modification
// time fresh, so a holder that takes long (two slow requests) never looks
// like a dead one to any program, and it keeps a kernel lock on the file,
// which this library's waiters honour whatever the file's age (a paused
// holder is not a dead one). Dropping it removes the lock file, but only
// when the file is still the one this guard created.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_ != nullptr; }
  // True while "device.lock" is still the file this guard created. A holder
  // asks right before each write the lock protects and writes nothing when
  // another program has broken the lock meanwhile.
  bool still_ours() const;
  // Removes the lock file when held and still ours (a failure is ignored);
  // then not held.
  void release_device_lock();

 private:
  struct Held;
  DeviceLock(std::filesystem::path path, std::unique_ptr<Held> held);
  friend LockOutcome acquire_device_lock(const std::filesystem::path& dir, std::chrono::nanoseconds wait);

  std::filesystem::path path_;
  std::unique_ptr<Held> held_;
};

// A lock file older than this by the wall clock was left behind by a dead holder.
inline constexpr std::chrono::seconds kStaleLockAge{20};
inline constexpr std::chrono::milliseconds kLockPoll{40};
// How often a holder renews its lock file's modification time: several
// times within the stale age, so a late or missed renewal does no harm.
inline constexpr std::chrono::seconds kLockRefresh{5};

// Creates the folder (mode 0700) and takes the lock, polling until `wait` is
// used up. The folder must be the user's own directory: a symbolic link or a
// folder of another user gives Failed and nothing is written into it; so
// does anything but a regular file under the lock's name, at once.
//
// A stale lock is removed only while it is still the very file that was
// judged stale and no live holder of this library keeps its kernel lock on
// it: waiters of this library take turns at removing (an advisory lock on
// the folder) and set the file aside by rename before they look at it
// again, so a fresh lock taken in between is put back, never removed.
// Whoever takes the lock also removes what killed runs left in the folder
// (set-aside locks, unfinished stamps) once no live process uses them.
LockOutcome acquire_device_lock(const std::filesystem::path& dir, std::chrono::nanoseconds wait);

}  // namespace signin
