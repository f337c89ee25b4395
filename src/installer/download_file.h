// Opening the installer's own files: never through a symbolic link, never
// blocking on a named pipe or device someone left at the name, and only when
// what is there is a plain file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  // Hands the descriptor to a new owner (fdopendir, for one).
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// openat() with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added to `flags`. A name
// that holds anything but a regular file answers kNotRegularFile at once
// (a pipe without a reader included); other failures the system error text.
std::expected<UniqueFd, std::string> open_regular_file(int dir_fd, const char* name, int flags, mode_t mode = 0);
