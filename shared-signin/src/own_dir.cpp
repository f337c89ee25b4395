/*
 * Opens the sign-in folder first and checks the open descriptor afterwards, so the type and owner
 * looked at are those of the directory the caller receives, even if the path is changed meanwhile.
 */
#include "own_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace signin {

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::expected<Fd, std::string> open_own_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved before lstat can overwrite it; lstat only picks the message, as the open has already
    // failed.
    int err = errno;
    // O_NOFOLLOW on a symbolic link answers ELOOP (or ENOTDIR with O_DIRECTORY).
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected("the sign-in folder is a symbolic link");
    return std::unexpected(os_error_text(err));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected("the sign-in folder belongs to another user");
  return fd;
}

}  // namespace signin
