#include "shared_signin/stamp.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "lock_files.h"
#include "own_dir.h"
#include "shared_signin/lock.h"
#include "shared_signin/record.h"
#include "text.h"

namespace signin {

namespace {

// Gives `stat` of the stamp's name when something is there, without
// following a link.
std::optional<struct stat> look_at_stamp(int folder) {
  struct stat st;
  if (::fstatat(folder, kStampName, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

std::string new_file_name() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Unique enough without randomness: the writer holds the device lock.
    uint64_t fallback = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(now_ms());
    for (auto& b : bytes) b = static_cast<unsigned char>(fallback >>= 8);
  }
  std::string name = kStampNewPrefix;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    name += hex;
  }
  return name;
}

std::expected<void, std::string> write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// The new file, written and renamed onto the stamp. `before_rename` runs
// once the value is whole on disk, right before it becomes visible. With
// `held`, nothing becomes visible unless the lock is still the caller's.
std::expected<void, std::string> replace_stamp(const std::filesystem::path& dir, int64_t value,
                                               const std::function<void()>& before_rename, const DeviceLock* held) {
  auto folder = open_own_dir(dir);
  if (!folder) return std::unexpected(folder.error());
  if (auto st = look_at_stamp(folder->get()); st && !S_ISREG(st->st_mode))
    return std::unexpected("signed-out-at is not a regular file");

  std::string name;
  Fd file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    name = new_file_name();
    file = Fd(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  if (!file) return std::unexpected(os_error_text(EEXIST));
  // Locked while in use, so that a run killed before the rename leaves a
  // file that the next holder can tell from one still being written. A
  // second descriptor of the same open keeps the lock past the checked close.
  (void)lock_open_file(file.get(), true);
  Fd in_use(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  auto written = write_all(file.get(), std::to_string(value) + "\n");
  if (written && ::close(file.release()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && held && !held->still_ours()) written = std::unexpected("the device lock was taken over");
  if (written) {
    if (before_rename) before_rename();
    if (::renameat(folder->get(), name.c_str(), folder->get(), kStampName) == 0) return {};
    written = std::unexpected(os_error_text(errno));
  }
  (void)::unlinkat(folder->get(), name.c_str(), 0);
  return written;
}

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

std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir, int64_t value,
                                                     const DeviceLock* held) {
  return replace_stamp(dir, value, {}, held);
}

std::expected<int64_t, std::string> advance_signed_out_at(const std::filesystem::path& dir,
                                                          std::atomic<int64_t>* seen, const DeviceLock* held) {
  int64_t previous = read_signed_out_at(dir);
  int64_t next = previous == std::numeric_limits<int64_t>::max() ? previous : previous + 1;
  int64_t value = std::max(now_ms(), next);
  int64_t seen_before = seen ? seen->load() : 0;
  bool raised = false;
  auto written = replace_stamp(dir, value, [&] {
    if (seen) raised = raise_seen_stamp(*seen, value);
  }, held);
  if (!written) {
    // Nobody can see a value that was never written; a sign-out from
    // elsewhere may still bring it and must then count as new.
    if (raised) seen->compare_exchange_strong(value, seen_before);
    return std::unexpected(written.error());
  }
  return value;
}

bool raise_seen_stamp(std::atomic<int64_t>& seen, int64_t value) {
  int64_t current = seen.load();
  while (value > current)
    if (seen.compare_exchange_weak(current, value)) return true;
  return false;
}

}  // namespace signin
