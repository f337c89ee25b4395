// The folder of its own that a Korvel install moves its download into, beside
// the downloads, so that no later download of the same name touches the file
// being installed.
//
// While an install uses its folder it holds a kernel lock (flock) on the
// folder; the lock goes with the process. A folder that nobody holds locked
// and that has not changed for an hour was left by an install that was
// killed, and the next begin or install in that download folder removes it.
// One that another process still holds (a second instance of the program
// installing right now) is left alone.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "appshell/unique_fd.h"

// ".install-" and six letters, as mkdtemp makes them.
inline constexpr const char* kInstallFolderPrefix = ".install-";

class InstallFolder {
 public:
  InstallFolder(std::filesystem::path path, appshell::UniqueFd held);
  InstallFolder(InstallFolder&&) = default;
  InstallFolder& operator=(InstallFolder&&) = delete;
  ~InstallFolder() { finish(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder when it is empty, then lets go of it. What stays
  // inside is a leftover for the next clean-up.
  void finish();

 private:
  std::filesystem::path path_;
  appshell::UniqueFd held_;
};

// A new, locked folder in `downloads`, after removing the abandoned ones there.
std::expected<InstallFolder, std::string> make_install_folder(const std::filesystem::path& downloads);

// Removes the folders in the open download folder that no live install holds
// and that have lain unchanged for an hour.
// Failures are ignored: what cannot be removed now is tried again next time.
void remove_abandoned_install_folders(int downloads_fd);
