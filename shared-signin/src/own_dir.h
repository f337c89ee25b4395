// Opening the sign-in folder only when it is the user's own directory, so a
// planted symbolic link or another user's folder never receives our files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "appshell/unique_fd.h"

namespace signin {

using Fd = appshell::UniqueFd;

// "<description> (os error N)".
std::string os_error_text(int err);

// The folder opened without following a symbolic link, checked to be a
// directory owned by the effective user.
std::expected<Fd, std::string> open_own_dir(const std::filesystem::path& dir);

}  // namespace signin
