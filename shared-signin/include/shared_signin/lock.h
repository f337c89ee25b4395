// The device lock: exclusive creation of "device.lock" in the sign-in folder
// serialises every change of the shared record between processes (and
// between threads of one process alike).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

namespace signin {

// Guard of a held lock; dropping it removes the lock file.
class DeviceLock {
 public:
  explicit DeviceLock(std::filesystem::path path) : path_(std::move(path)), held_(true) {}
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release_device_lock(); }

  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }
  // Removes the lock file when held (a failure is ignored); then not held.
  void release_device_lock();

 private:
  std::filesystem::path path_;
  bool held_;
};

struct LockBusy {};
struct LockFailed {
  std::string text;
};
using LockOutcome = std::variant<DeviceLock, LockBusy, LockFailed>;

// A lock file older than this by the wall clock was left behind by a dead holder.
inline constexpr std::chrono::seconds kStaleLockAge{20};
inline constexpr std::chrono::milliseconds kLockPoll{40};

// Creates the folder (mode 0700) and takes the lock, polling until `wait` is
// used up. The folder must be the user's own directory: a symbolic link or a
// folder of another user gives Failed and nothing is written into it.
LockOutcome acquire_device_lock(const std::filesystem::path& dir, std::chrono::nanoseconds wait);

}  // namespace signin
