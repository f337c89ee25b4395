// The main window's title in the user's language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads one environment variable: its raw bytes, or nothing when unset.
// The language rules take one so that tests can feed them a table.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// "خواب" when the user's language is Persian, else "Sleep".
std::string window_title_for_locale();
std::string window_title_for_locale(const EnvLookup& env);

// Whether the language part of `tag` (before "-", ".", "@" or "_") is a
// Persian code: fa, fas, per, pes, prs (ASCII case ignored).
bool is_persian_language(std::string_view tag);
