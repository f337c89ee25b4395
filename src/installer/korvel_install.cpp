// Installing a finished Korvel download: an AppImage copy, or a .deb through
// pkexec/apt-get.
#include "installer/korvel_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "appshell/runtime.h"
#include "appshell/unicode.h"
#include "common/process.h"
#include "installer/download_file.h"
#include "installer/install_folder.h"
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

constexpr size_t kPartLetters = 6;

std::string random_letters(size_t n) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(n, 'x');
  unsigned char bytes[32];
  if (n > sizeof bytes || ::getrandom(bytes, n, 0) != static_cast<ssize_t>(n)) {
    // Without the kernel's randomness the exclusive create still keeps names apart.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(std::rand());
  }
  for (size_t i = 0; i < n; ++i) out[i] = abc[bytes[i] % (sizeof abc - 1)];
  return out;
}

// Removes what an install of `name` that was killed or failed left behind in
// the folder. A leftover that another install still holds locked is its live
// file and stays.
void remove_leftover_parts(int dir_fd, const std::string& name) {
  const std::string prefix = "." + name + kPartMarker;
  for (const std::string& leftover : folder_entry_names(dir_fd)) {
    if (leftover.size() != prefix.size() + kPartLetters || !leftover.starts_with(prefix)) continue;
    auto file = open_regular_file(dir_fd, leftover.c_str(), O_RDONLY);
    if (file && ::flock(file->get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir_fd, leftover.c_str(), 0);
  }
}

// Copies all of `from` into `to`, in the kernel where it can.
std::expected<void, std::string> copy_contents(int from, int to) {
  bool in_kernel = true;
  for (;;) {
    ssize_t n;
    if (in_kernel) {
      n = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      char buffer[1 << 16];
      n = ::read(from, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        ssize_t w = ::write(to, buffer + at, static_cast<size_t>(n - at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? os_error(errno) : std::unexpected(std::string("failed to write whole buffer"));
        at += w;
      }
    }
    if (n == 0) return {};
    if (n < 0 && errno != EINTR) return os_error(errno);
  }
}

// The new file in the folder, written whole, flushed and given its mode,
// then renamed onto `name`: a link at the name is replaced, never followed.
CommandResult install_appimage_file(int source, int dir_fd, const std::string& name) {
  remove_leftover_parts(dir_fd, name);

  std::string part;
  std::expected<UniqueFd, std::string> target = std::unexpected(std::string());
  for (int attempt = 0; attempt < 100; ++attempt) {
    part = "." + name + kPartMarker + random_letters(kPartLetters);
    target = open_regular_file(dir_fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (target || target.error() != os_error_text(EEXIST)) break;
  }
  if (!target) return std::unexpected(target.error());
  // Held until the file is closed: an install of the same name that starts
  // meanwhile leaves it alone.
  (void)::flock(target->get(), LOCK_EX);

  auto fail = [&](std::string error) -> CommandResult {
    ::unlinkat(dir_fd, part.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (auto copied = copy_contents(source, target->get()); !copied) return fail(copied.error());
  if (::fsync(target->get()) != 0) return fail(os_error_text(errno));
  if (::fchmod(target->get(), 0755) != 0) return fail(os_error_text(errno));
  if (::renameat(dir_fd, part.c_str(), dir_fd, name.c_str()) != 0) return fail(os_error_text(errno));
  (void)::fsync(dir_fd);  // the new name outlives a crash too
  return nlohmann::json{};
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

  auto source = open_regular_file(AT_FDCWD, download.c_str(), O_RDONLY);
  if (!source) return std::unexpected(source.error());
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return os_error(errno);

  if (auto installed = install_appimage_file(source->get(), dir.get(), name); !installed) return installed;
  ::unlink(download.c_str());
  return nlohmann::json{{"exit", 0}, {"path", text::lossy_utf8((folder / name).native())}};
}

CommandResult install_deb(const std::string& download) {
  auto status = spawn_and_wait({"pkexec", "apt-get", "install", "-y", download});
  if (!status) return std::unexpected(status.error());
  ::unlink(download.c_str());
  return nlohmann::json{{"exit", *status}};
}

// Moves a download out of the folder that begins write into, into a folder of
// its own beside them, keeping its name. The folder is held until the install
// is over.
std::expected<std::shared_ptr<InstallFolder>, std::string> set_apart(const std::filesystem::path& download) {
  auto made = make_install_folder(download.parent_path());
  if (!made) return std::unexpected(made.error());
  auto folder = std::make_shared<InstallFolder>(std::move(*made));
  if (::rename(download.c_str(), (folder->path() / download.filename()).c_str()) != 0) return os_error(errno);
  return folder;
}

// After the install: a file that stayed goes back where the page's download
// was, unless a newer download took that name meanwhile.
void put_back(const std::filesystem::path& moved, const std::filesystem::path& download) {
  if (::access(moved.c_str(), F_OK) == 0)
    (void)::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, download.c_str(), RENAME_NOREPLACE);
}

// While it lives, the slot knows that `page` has an install running.
class RunningInstall {
 public:
  RunningInstall(std::shared_ptr<KorvelSlot> slot, uint64_t page) : slot_(std::move(slot)), page_(page) {}
  RunningInstall(const RunningInstall&) = delete;
  RunningInstall& operator=(const RunningInstall&) = delete;
  ~RunningInstall() { finish(); }
  void finish() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    if (auto at = slot_->installing.find(page_); at != slot_->installing.end()) slot_->installing.erase(at);
    slot_.reset();
  }

 private:
  std::shared_ptr<KorvelSlot> slot_;
  uint64_t page_;
};

}  // namespace

void vesko_korvel_install(std::shared_ptr<KorvelSlot> slot, std::optional<std::string> kind, CallerPage caller,
                          Reply reply) {
  struct Taken {
    PendingDownload download;
    std::shared_ptr<InstallFolder> folder;  // none when the file was gone
    std::filesystem::path moved;
  };
  // Taken out of the slot and set apart under its lock, so no begin comes in
  // between; from then on the slot knows the install runs.
  auto taken = with_slot_locked(*slot, [&](std::optional<PendingDownload>& entry) -> std::expected<Taken, std::string> {
    if (!entry || entry->owner.page != caller.page) return std::unexpected(std::string("no download in progress"));
    if (entry->failed) {
      // As a cancel would: the partial file goes with the entry.
      ::unlink(std::exchange(entry, std::nullopt)->path.c_str());
      return std::unexpected(std::string(kDownloadFailed));
    }
    PendingDownload download = std::move(*std::exchange(entry, std::nullopt));
    auto folder = set_apart(download.path);
    // A file that is gone is an incomplete download, found below.
    if (!folder && ::access(download.path.c_str(), F_OK) == 0) return std::unexpected(folder.error());
    slot->installing.insert(caller.page);
    if (!folder) return Taken{download, nullptr, download.path};
    const std::filesystem::path moved = (*folder)->path() / download.path.filename();
    return Taken{download, std::move(*folder), moved};
  });
  if (!taken) return reply(std::unexpected(taken.error()));
  auto running = std::make_shared<RunningInstall>(slot, caller.page);

  PendingDownload moved_download = taken->download;
  moved_download.path = taken->moved;
  if (!download_complete(moved_download)) {
    ::unlink(taken->moved.c_str());
    if (taken->folder) taken->folder->finish();
    running->finish();
    return reply(std::unexpected(std::string("incomplete download")));
  }

  appshell::spawn_blocking<CommandResult>(
      [moved = taken->moved, download = taken->download.path, folder = taken->folder,
       kind = kind.value_or(std::string())] {
        CommandResult result = install_package(moved.native(), kind);
        if (folder) {
          put_back(moved, download);
          folder->finish();
        }
        return result;
      },
      [reply = std::move(reply), running](std::expected<CommandResult, std::string> done) {
        // The slot is free for other pages before the page hears the outcome.
        running->finish();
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
