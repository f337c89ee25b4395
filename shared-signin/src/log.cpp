#include "shared_signin/log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace signin {

void signin_log(std::string_view text) {
  std::string line = "[vesko-signin] ";
  line += text;
  line += '\n';
  // One write, so lines of concurrent tasks do not interleave.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace signin
