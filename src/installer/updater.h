// The self-updater: download, progress event, installer start and quit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/app.h"
#include "installer/download_slots.h"

// All three run at once on the main thread, for the panel's own page only.
// The install of a download a chunk failed to write answers kDownloadFailed
// and starts nothing; the entry and the file stay.
std::expected<std::string, std::string> vesko_update_begin(appshell::Window& window, UpdateSlot& slot,
                                                           std::string_view filename, std::optional<uint64_t> total);
std::expected<uint64_t, std::string> vesko_update_chunk(appshell::Window& window, appshell::App& app,
                                                        UpdateSlot& slot, std::string_view data);
std::expected<std::string, std::string> vesko_update_install(appshell::Window& window, appshell::App& app,
                                                             UpdateSlot& slot);

// {"received":..,"total":..,"percent":..}
std::string update_progress_json(uint64_t received, uint64_t total);
int update_percent(uint64_t received, uint64_t total);
