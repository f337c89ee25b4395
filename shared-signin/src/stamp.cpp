#include "shared_signin/stamp.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "own_dir.h"
#include "text.h"

namespace signin {

namespace {

constexpr const char* kStampName = "signed-out-at";

}  // namespace

std::optional<int64_t> parse_signed_out_at(std::string_view text) {
  if (!text::valid_utf8(text)) return std::nullopt;
  std::string_view s = text::trim(text);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // "+-5" is no number.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto folder = open_own_dir(dir);
  if (!folder) return 0;
  // Non-blocking open so that a FIFO planted under the name cannot hang us.
  Fd file(::openat(folder->get(), kStampName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return 0;
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return parse_signed_out_at(content).value_or(0);
}

bool write_signed_out_at(const std::filesystem::path& dir, int64_t value) {
  auto folder = open_own_dir(dir);
  if (!folder) return false;
  Fd file(::openat(folder->get(), kStampName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return false;
  std::string line = std::to_string(value) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(file.get(), line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace signin
