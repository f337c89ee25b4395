// Korvel programs: installing a finished download (AppImage copy or .deb
// through pkexec/apt-get), listing the installed AppImages, launching one.
#include "installer/korvel_install.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "appshell/runtime.h"
#include "appshell/unicode.h"
#include "common/process.h"
#include "installer/slot_lock.h"

namespace {

std::unexpected<std::string> os_error(int error_number) { return std::unexpected(os_error_text(error_number)); }

// The file is complete when its size is what the chunks appended and, when the
// page announced a size, that size too.
bool download_complete(const PendingDownload& d) {
  struct stat st {};
  if (::stat(d.path.c_str(), &st) != 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  return size != 0 && size == d.received && (d.total == 0 || d.total == d.received);
}

// The last component of a path, as the installed file's name; empty when the
// path names no file ("/", "..", "").
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path == "." || path == "..") return {};
  return std::string(path);
}

CommandResult install_appimage(const std::string& download) {
  const char* home = std::getenv("HOME");
  if (!home || !text::valid_utf8(home)) return std::unexpected(std::string("no home"));

  const std::filesystem::path folder = std::filesystem::path(home) / "Applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));

  const std::string name = last_component(download);
  if (name.empty()) return std::unexpected(std::string("bad name"));

  // copy_file refuses a source that is not a regular file and gives the copy
  // the source's permission bits.
  const std::filesystem::path installed = folder / name;
  std::filesystem::copy_file(download, installed, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  ::unlink(download.c_str());

  struct stat st {};
  if (::stat(installed.c_str(), &st) != 0) return os_error(errno);
  if (::chmod(installed.c_str(), 0755) != 0) return os_error(errno);
  return nlohmann::json{{"exit", 0}, {"path", text::lossy_utf8(installed.native())}};
}

CommandResult install_deb(const std::string& download) {
  auto status = spawn_and_wait({"pkexec", "apt-get", "install", "-y", download});
  if (!status) return std::unexpected(status.error());
  ::unlink(download.c_str());
  return nlohmann::json{{"exit", *status}};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void vesko_korvel_install(std::shared_ptr<KorvelSlot> slot, std::optional<std::string> kind, Reply reply) {
  auto taken = with_slot_locked(*slot, [](std::optional<PendingDownload>& entry)
                                           -> std::expected<PendingDownload, std::string> {
    if (!entry) return std::unexpected(std::string("no download in progress"));
    return std::move(*std::exchange(entry, std::nullopt));
  });
  if (!taken) return reply(std::unexpected(taken.error()));

  if (!download_complete(*taken)) {
    ::unlink(taken->path.c_str());
    return reply(std::unexpected(std::string("incomplete download")));
  }

  appshell::spawn_blocking<CommandResult>(
      [path = taken->path.native(), kind = kind.value_or(std::string())] { return install_package(path, kind); },
      [reply = std::move(reply)](std::expected<CommandResult, std::string> done) {
        if (done) reply(std::move(*done));
        else reply(std::unexpected(std::move(done.error())));
      });
}

CommandResult install_package(const std::string& path, const std::string& kind) {
  const std::string lower = text::ascii_lower(text::lossy_utf8(path));
  if (lower.ends_with(".appimage") || text::ascii_lower(kind) == "appimage") return install_appimage(path);
  // Only the file's own name picks apt-get; the page's kind never does.
  if (lower.ends_with(".deb")) return install_deb(path);
  return std::unexpected(std::string("unknown package kind"));
}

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

std::string program_version(std::string_view file_name) {
  size_t i = 0;
  while (i <= file_name.size()) {
    size_t end = i;
    while (end < file_name.size() && (is_digit(file_name[end]) || file_name[end] == '.')) ++end;
    std::string_view piece = file_name.substr(i, end - i);
    if (!piece.empty() && is_digit(piece.front()) && piece.find('.') != std::string_view::npos) {
      piece.remove_suffix(piece.size() - (piece.find_last_not_of('.') + 1));
      return std::string(piece);
    }
    i = end + 1;  // past the separating character
  }
  return {};
}

std::expected<void, std::string> vesko_korvel_launch(const std::string& path) {
  size_t first = path.find_first_not_of('"');
  const std::string program =
      first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') + 1 - first);

  const std::string lower = text::to_lower(text::lossy_utf8(program));
  if (lower.find("vesko") == std::string::npos && lower.find("وسکو") == std::string::npos)
    return std::unexpected(std::string("not a Vesko program"));

  // A NUL would cut the path short for the system after the name test passed
  // on the whole text, so such a path names nothing that can be examined.
  struct stat st {};
  if (program.find('\0') != std::string::npos || ::stat(program.c_str(), &st) != 0)
    return std::unexpected(std::string("not installed"));

  // A bare name was looked at in the current folder; start that file, not a
  // program of the same name found through PATH.
  return spawn_detached({program.find('/') == std::string::npos ? "./" + program : program});
}
