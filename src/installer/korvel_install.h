// Installing a finished Korvel download, listing and launching programs.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/command_result.h"
#include "installer/download_slots.h"

// Task: called on a worker thread; the install runs on the blocking pool.
void vesko_korvel_install(std::shared_ptr<KorvelSlot> slot, std::optional<std::string> kind, Reply reply);
CommandResult install_package(const std::string& path, const std::string& kind);

void vesko_korvel_installed(Reply reply);
nlohmann::json list_installed_programs();
std::string program_version(std::string_view file_name);

// Runs at once on the main thread.
std::expected<void, std::string> vesko_korvel_launch(const std::string& path);
