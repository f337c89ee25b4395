#include "installer/korvel_launch.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "appshell/unicode.h"
#include "common/process.h"

std::expected<void, std::string> vesko_korvel_launch(const std::string& path) {
  size_t first = path.find_first_not_of('"');
  const std::string program =
      first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') + 1 - first);

  auto names_vesko = [](const std::string& text) {
    const std::string lower = text::to_lower(text::lossy_utf8(text));
    return lower.find("vesko") != std::string::npos || lower.find("وسکو") != std::string::npos;
  };
  // A path without the name is refused before anything is looked at.
  if (!names_vesko(program)) return std::unexpected(std::string("not a Vesko program"));

  // A NUL would cut the path short for the system after the name test passed
  // on the whole text, so such a path names nothing that can be examined.
  if (program.find('\0') != std::string::npos) return std::unexpected(std::string("not installed"));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(program.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(std::string("not installed"));
  const std::string real = resolved.get();

  // The text may only pass through a folder of that name ("vesko/../x") or
  // be a link to elsewhere; what counts is the file that would run.
  if (!names_vesko(real)) return std::unexpected(std::string("not a Vesko program"));
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(std::string("not installed"));

  return spawn_detached({real});
}
