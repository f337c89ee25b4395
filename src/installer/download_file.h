// Opening the installer's own files: never through a symbolic link, never
// blocking on a named pipe or device someone left at the name, and only when
// what is there is a plain file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "appshell/unique_fd.h"

using appshell::UniqueFd;

// openat() with O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added to `flags`. A name
// that holds anything but a regular file answers kNotRegularFile at once
// (a pipe without a reader included); other failures the system error text.
std::expected<UniqueFd, std::string> open_regular_file(int dir_fd, const char* name, int flags, mode_t mode = 0);

// The names in an open folder, "." and ".." left out; empty when it cannot be
// listed. `dir_fd` stays open and keeps its place.
std::vector<std::string> folder_entry_names(int dir_fd);
