// The fatal fault, without GTK: the command-line modes meet it before any
// window library is loaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "appshell/fatal.h"

namespace appshell {

[[noreturn]] void fatal(std::string_view message, std::string_view detail) {
  std::string line(message);
  if (!detail.empty()) {
    line += ": ";
    line += detail;
  }
  line += '\n';
  std::fflush(stdout);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace appshell
