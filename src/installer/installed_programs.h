// The installed Korvel programs: the AppImages in ~/Applications.
#pragma once

#include <nlohmann/json.hpp>

#include "common/command_result.h"

// Task: called on a worker thread; the listing runs on the blocking pool.
void vesko_korvel_installed(Reply reply);
nlohmann::json list_installed_programs();
