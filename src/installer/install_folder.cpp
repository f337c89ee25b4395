#include "installer/install_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "common/process.h"
#include "installer/download_file.h"

using appshell::UniqueFd;

namespace {

constexpr size_t kFolderLetters = 6;

// How long a folder that nobody holds must have lain unchanged before it
// counts as abandoned. The lock goes with the program, but pkexec, which
// closes what it inherits, may still be waiting for the user's password and
// then hand the file to apt-get: a killed program's folder is spared that long.
constexpr std::chrono::hours kAbandonedAfter{1};

bool unchanged_for_long(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return false;
  const auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - changed >= kAbandonedAfter;
}

bool is_install_folder_name(std::string_view name) {
  const std::string_view prefix = kInstallFolderPrefix;
  return name.size() == prefix.size() + kFolderLetters && name.starts_with(prefix);
}

// Whether `name` in `parent` is still the folder that `folder` has open.
bool names_this_folder(int parent, const char* name, int folder) {
  struct stat open_one {}, named {};
  return ::fstat(folder, &open_one) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_one.st_dev == named.st_dev && open_one.st_ino == named.st_ino;
}

UniqueFd open_folder(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

InstallFolder::InstallFolder(std::filesystem::path path, UniqueFd held)
    : path_(std::move(path)), held_(std::move(held)) {}

void InstallFolder::finish() {
  if (!held_) return;
  // Removed before the lock goes, so no clean-up ever meets it half gone.
  (void)::rmdir(path_.c_str());
  held_ = UniqueFd();
}

std::expected<InstallFolder, std::string> make_install_folder(const std::filesystem::path& downloads) {
  UniqueFd parent(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent) return std::unexpected(os_error_text(errno));
  remove_abandoned_install_folders(parent.get());

  int error = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = (downloads / (std::string(kInstallFolderPrefix) + "XXXXXX")).native();
    if (!::mkdtemp(path.data())) return std::unexpected(os_error_text(errno));
    const std::string name = std::filesystem::path(path).filename().native();
    UniqueFd held = open_folder(parent.get(), name.c_str());
    if (!held) {
      error = errno;
      continue;
    }
    // Between its making and the lock, a clean-up in another process may
    // take the empty folder for a leftover. It then holds the lock while it
    // removes the folder, or has removed it already: make another.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    // (Where the file system has no such locks, no clean-up can lock the
    // folder either, and so none removes it.)
    if (names_this_folder(parent.get(), name.c_str(), held.get())) return InstallFolder(path, std::move(held));
  }
  return std::unexpected(os_error_text(error));
}

void remove_abandoned_install_folders(int downloads_fd) {
  for (const std::string& name : folder_entry_names(downloads_fd)) {
    if (!is_install_folder_name(name)) continue;
    // Only a folder: a file or a link of that name is not ours to remove.
    UniqueFd folder = open_folder(downloads_fd, name.c_str());
    if (!folder || !unchanged_for_long(folder.get()) || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // An install that ended meanwhile removed its folder; a new one may have
    // the same name by chance.
    if (!names_this_folder(downloads_fd, name.c_str(), folder.get())) continue;
    for (const std::string& inside : folder_entry_names(folder.get())) (void)::unlinkat(folder.get(), inside.c_str(), 0);
    (void)::unlinkat(downloads_fd, name.c_str(), AT_REMOVEDIR);
  }
}
