#include "installer/download_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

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

std::vector<std::string> folder_entry_names(int dir_fd) {
  std::vector<std::string> names;
  // A listing of its own: readdir moves the descriptor it reads.
  UniqueFd listing(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
  if (!dir) return names;
  (void)listing.release();  // the listing owns it now
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}
