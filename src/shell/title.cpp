/*
 * Picks one of two fixed window titles from the locale variables. The environment comes in through
 * a lookup function, so the same rules work on the real process or on a table. The locale must
 * first allow a translation; only then may LANGUAGE replace the tag that is tested for Persian.
 */
#include "shell/title.h"

#include <array>
#include <cstdlib>

#include "appshell/unicode.h"

namespace {

constexpr std::string_view kPersianTitle = "\u062e\u0648\u0627\u0628";
constexpr std::string_view kEnglishTitle = "Sleep";

// A variable that is unset or not valid UTF-8 counts as absent.
std::optional<std::string> read_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !text::valid_utf8(*value)) return std::nullopt;
  return value;
}

bool c_or_posix(std::string_view locale) {
  return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

// The first non-blank entry of a LANGUAGE list, trimmed.
std::optional<std::string> first_language_entry(std::string_view list) {
  // For " :fa_IR:en" the blank first piece is skipped and "fa_IR" is returned; a piece with no
  // colon after it is the last and ends the loop.
  while (true) {
    size_t colon = list.find(':');
    std::string_view piece = list.substr(0, colon);
    if (!text::is_blank(piece)) return std::string(text::trim(piece));
    if (colon == std::string_view::npos) return std::nullopt;
    list.remove_prefix(colon + 1);
  }
}

bool persian_locale(const EnvLookup& env) {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = read_text(env, name);
    if (value && !text::is_blank(*value)) {
      locale = std::string(text::trim(*value));
      break;
    }
  }
  // With no locale set, or a C or POSIX one, LANGUAGE is not read: LANG=C with LANGUAGE=fa gives
  // the English title.
  if (!locale || c_or_posix(*locale)) return false;

  std::string tag = *locale;
  if (auto language = read_text(env, "LANGUAGE"); language && !text::is_blank(*language)) {
    if (auto entry = first_language_entry(text::trim(*language))) tag = *entry;
  }
  return is_persian_language(tag);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string window_title_for_locale() { return window_title_for_locale(process_env); }

std::string window_title_for_locale(const EnvLookup& env) {
  return std::string(persian_locale(env) ? kPersianTitle : kEnglishTitle);
}

bool is_persian_language(std::string_view tag) {
  std::string_view trimmed = text::valid_utf8(tag) ? text::trim(tag) : tag;
  if (trimmed.empty()) return false;
  // "fa_IR.UTF-8" is cut to "fa"; without a separator the whole tag is compared, so "farsi" does
  // not match.
  std::string_view language = trimmed.substr(0, trimmed.find_first_of("-.@_"));
  std::string lower = text::ascii_lower(language);
  static constexpr std::array<std::string_view, 5> kCodes = {"fa", "fas", "per", "pes", "prs"};
  for (std::string_view code : kCodes)
    if (lower == code) return true;
  return false;
}
