#include "lock_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "appshell/glib_ptr.h"
#include "own_dir.h"
#include "shared_signin/lock.h"

namespace signin {

namespace {

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool is_leftover_name(std::string_view name) {
  return name.starts_with(kLockAsidePrefix) || name.starts_with(kStampNewPrefix);
}

using Dir = appshell::Owned<DIR, closedir>;

// Removes `name` when it is an abandoned leftover.
void remove_if_abandoned(int folder, const char* name) {
  struct stat st;
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // Young files are spared even without a lock: the instant between making
  // a file and locking it, and earlier versions that did not lock.
  if (!older_than(st, kStaleLockAge)) return;
  Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return;
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return;
  if (locked_elsewhere(file.get())) return;
  // Names are never reused, so nobody can take this file up again now.
  (void)::unlinkat(folder, name, 0);
}

}  // namespace

bool older_than(const struct stat& st, std::chrono::seconds age) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  using namespace std::chrono;
  auto mtime = seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec);
  auto wall = seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
  return wall - mtime > age;
}

KernelLock lock_open_file(int fd, bool exclusive) {
  struct flock lock = whole_file(exclusive ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return KernelLock::Taken;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EACCES ? KernelLock::HeldElsewhere : KernelLock::Unavailable;
  }
}

bool locked_elsewhere(int fd) {
  // Asks whether an exclusive lock could be placed: any other lock, shared
  // or exclusive, stands in its way.
  struct flock lock = whole_file(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

void remove_abandoned_files(int folder) {
  Fd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return;
  Dir dir(::fdopendir(copy.get()));
  if (!dir) return;
  (void)copy.release();  // the directory stream owns it now
  while (struct dirent* entry = ::readdir(dir.get()))
    if (is_leftover_name(entry->d_name)) remove_if_abandoned(folder, entry->d_name);
}

}  // namespace signin
