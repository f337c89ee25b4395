// A fixed environment for the language rules.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "shell/title.h"

// The returned lookup owns the map. A name not in it gives nullopt, while an empty value stays an
// empty string.
inline EnvLookup env_table(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
