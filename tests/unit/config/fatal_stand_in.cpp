// The shell's fatal fault, for tests that do not link the GTK shell: the
// same message on standard error and an abort.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace appshell {

[[noreturn]] void fatal(std::string_view message, std::string_view detail) {
  if (detail.empty()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  } else {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

}  // namespace appshell
