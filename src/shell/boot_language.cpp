#include "shell/boot_language.h"

#include <string_view>

#include "appshell/unicode.h"

std::string boot_language() { return boot_language(process_env); }

std::string boot_language(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || !text::valid_utf8(*value)) continue;
    std::string_view language = std::string_view(*value).substr(0, value->find_first_of("_.-@"));
    std::string lower = text::to_lower(language);
    if (lower.size() == 2) return lower;
  }
  return {};
}
