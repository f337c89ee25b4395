// What a command body gives back to the dispatcher.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>

using CommandResult = std::expected<nlohmann::json, std::string>;
// How a task answers: once, from whichever thread finishes it.
using Reply = std::function<void(CommandResult)>;
