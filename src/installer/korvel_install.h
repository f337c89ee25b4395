// Installing a finished Korvel download.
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
// of the same name can touch the file that is being installed. A download a
// chunk failed to write is not installed: kDownloadFailed, and its file goes.
void vesko_korvel_install(std::shared_ptr<KorvelSlot> slot, std::optional<std::string> kind, CallerPage caller,
                          Reply reply);
CommandResult install_package(const std::string& path, const std::string& kind);

// An AppImage goes into ~/Applications by way of a new file there that is
// renamed onto its name once it is whole, so a failure or a kill at any point
// leaves the old program or the new one. The new file's name starts with
// "." + name + kPartMarker and six letters; the next install of that name
// removes such a leftover.
inline constexpr const char* kPartMarker = ".part-";
