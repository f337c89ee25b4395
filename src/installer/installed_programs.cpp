#include "installer/installed_programs.h"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "appshell/runtime.h"
#include "appshell/unicode.h"
#include "installer/program_version.h"

void vesko_korvel_installed(Reply reply) {
  appshell::spawn_blocking<nlohmann::json>(list_installed_programs,
                                           [reply = std::move(reply)](std::expected<nlohmann::json, std::string> done) {
                                             if (done) reply(std::move(*done));
                                             else reply(std::unexpected(std::move(done.error())));
                                           });
}

nlohmann::json list_installed_programs() {
  nlohmann::json list = nlohmann::json::array();
  const char* home = std::getenv("HOME");
  if (!home || !text::valid_utf8(home)) return list;

  const std::string folder = (std::filesystem::path(home) / "Applications").native();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return list;

  // A failing read ends the walk like the end of the folder does.
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    const std::string file_name = text::lossy_utf8(raw);
    if (!text::ascii_lower(file_name).ends_with(".appimage")) continue;

    std::string_view name = file_name;
    while (name.ends_with(".AppImage")) name.remove_suffix(9);

    list.push_back({{"key", file_name},
                    {"name", std::string(name)},
                    {"version", program_version(file_name)},
                    {"location", text::lossy_utf8(folder + "/" + std::string(raw))}});
  }
  return list;
}
