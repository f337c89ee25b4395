/*
 * Works out the path of the sign-in folder without creating it: a non-empty VESKO_SIGNIN_DIR is
 * returned as it stands, otherwise a name carrying a hash of HOME goes under the runtime or
 * temporary folder.
 */
#include "shared_signin/folder.h"

#include <cstdio>
#include <cstdlib>

#include "appshell/temp_folder.h"
#include "text.h"

namespace signin {

namespace {

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

uint32_t home_hash(std::string_view home) {
  uint32_t h = 0x84222325u;
  for (unsigned char b : home) h = (h ^ b) * 0x1B3u;
  return h;
}

std::filesystem::path signin_dir() {
  if (const char* dir = env("VESKO_SIGNIN_DIR")) return dir;
  std::filesystem::path base;
  if (const char* runtime = env("XDG_RUNTIME_DIR")) base = runtime;
  else base = appshell::temporary_folder();

  const char* home = std::getenv("HOME");
  // An unset HOME, or one that is not valid UTF-8, is hashed as empty text.
  std::string_view bytes = home && text::valid_utf8(home) ? std::string_view(home) : std::string_view();
  char name[32];
  std::snprintf(name, sizeof name, "vesko-signin-%08x", static_cast<unsigned>(home_hash(bytes)));
  return base / name;
}

}  // namespace signin
