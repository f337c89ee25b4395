/*
 * Takes the folder path from the environment.
 */
#include "appshell/temp_folder.h"

#include <cstdlib>

namespace appshell {

std::filesystem::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // Unset gives null, so test before indexing.
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

}  // namespace appshell
