// Installing a finished Korvel download, listing and launching programs.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/command_result.h"
#include "installer/download_slots.h"

// Task: called on a worker thread; the install runs on the blocking pool. Only
// the caller's own download is installed; another page's counts as none. The
// download is first moved into a folder of its own, so that no later download
// of the same name can touch the file that is being installed.
void vesko_korvel_install(std::shared_ptr<KorvelSlot> slot, std::optional<std::string> kind, CallerPage caller,
                          Reply reply);
CommandResult install_package(const std::string& path, const std::string& kind);

// An AppImage goes into ~/Applications by way of a new file there that is
// renamed onto its name once it is whole, so a failure or a kill at any point
// leaves the old program or the new one. The new file's name starts with
// "." + name + kPartMarker and six letters; the next install of that name
// removes such a leftover.
inline constexpr const char* kPartMarker = ".part-";

void vesko_korvel_installed(Reply reply);
nlohmann::json list_installed_programs();
std::string program_version(std::string_view file_name);

// Runs at once on the main thread. The name test and the file checks look at
// the path with ".", ".." and symbolic links resolved, the file that will
// really run, and that resolved path is what is started.
std::expected<void, std::string> vesko_korvel_launch(const std::string& path);
