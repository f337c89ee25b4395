// Opening the sign-in folder only when it is the user's own directory, so a
// planted symbolic link or another user's folder never receives our files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace signin {

// An owned file descriptor; closes on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  // Gives up ownership, for a close whose error counts.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "<description> (os error N)".
std::string os_error_text(int err);

// The folder opened without following a symbolic link, checked to be a
// directory owned by the effective user.
std::expected<Fd, std::string> open_own_dir(const std::filesystem::path& dir);

}  // namespace signin
