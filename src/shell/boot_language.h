// The boot language handed to the panel's own pages.
#pragma once

#include <string>

#include "shell/title.h"

// Two lower-case letters from LC_ALL, LC_MESSAGES or LANG, or "".
std::string boot_language();
std::string boot_language(const EnvLookup& env);
