#include "installer/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/process.h"
#include "installer/download_slots.h"

std::expected<UniqueFd, std::string> open_regular_file(int dir_fd, const char* name, int flags, mode_t mode) {
  UniqueFd fd(::openat(dir_fd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    const int error = errno;
    // Opening a pipe or socket for writing without a reader fails rather than
    // waits; say what is in the way.
    struct stat st {};
    if (error == ENXIO && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      return std::unexpected(std::string(kNotRegularFile));
    return std::unexpected(os_error_text(error));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegularFile));
  return fd;
}
