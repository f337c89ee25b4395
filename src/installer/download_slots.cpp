// Download slots: begin, chunk and cancel and the installer-name check,
// shared by the Korvel and update downloads.
#include "installer/download_slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "appshell/temp_folder.h"
#include "appshell/unicode.h"
#include "common/process.h"
#include "installer/download_file.h"
#include "installer/install_folder.h"
#include "installer/slot_lock.h"

namespace {

std::unexpected<std::string> os_error(int error_number) { return std::unexpected(os_error_text(error_number)); }

bool kept_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}


// Opens the download folder, creating it private to this user. The shared
// temporary folder is writable by everyone, so a folder that someone else
// planted there, one that others may write into, or a link to elsewhere is
// refused rather than written into.
std::expected<UniqueFd, std::string> open_download_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);

  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    const int error = errno;
    struct stat link {};
    if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return std::unexpected(std::string("unsafe download folder"));
    return os_error(error);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return os_error(errno);
  // Another user who can write into the folder could swap a package between
  // its download and its install.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(std::string("unsafe download folder"));
  return dir;
}

}  // namespace

std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename) {
  size_t cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);

  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (kept_name_char(c)) name.push_back(c);

  size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  size_t end = name.find_last_not_of('.') + 1;
  name = name.substr(first, end - first);
  if (name.size() > 128) return std::unexpected(std::string("bad installer name"));

  std::string lower = text::ascii_lower(name);
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"})
    if (lower.ends_with(suffix)) return name;
  return std::unexpected(std::string("unsupported installer kind"));
}

std::expected<std::string, std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                                       std::optional<uint64_t> total, std::string_view folder,
                                                       const CallerPage& caller) {
  auto name = sanitize_installer_name(filename);
  if (!name) return std::unexpected(name.error());

  const std::filesystem::path dir_path = appshell::temporary_folder() / folder;
  const std::filesystem::path file_path = dir_path / *name;
  // The file is made under the lock, after the checks: a refused begin must
  // not truncate a download that another page is still streaming.
  return with_slot_locked(slot, [&](std::optional<PendingDownload>& entry) -> std::expected<std::string, std::string> {
    // A page that is no longer shown streams nothing more: its download is
    // given up and no longer holds the slot.
    if (entry && entry->owner.page != caller.page && entry->owner.showing())
      return std::unexpected(std::string(kAnotherInstall));
    for (uint64_t page : slot.installing)
      if (page != caller.page) return std::unexpected(std::string(kAnotherInstall));

    auto dir = open_download_folder(dir_path);
    if (!dir) return std::unexpected(dir.error());
    // Korvel installs set their downloads apart in here; a killed one's stays.
    remove_abandoned_install_folders(dir->get());
    auto file = open_regular_file(dir->get(), name->c_str(), O_WRONLY | O_CREAT, 0666);
    if (!file) return std::unexpected(file.error());
    if (::ftruncate(file->get(), 0) != 0) return os_error(errno);

    // A replaced entry's file stays on disk.
    entry = PendingDownload{file_path, total.value_or(0), 0, caller};
    return text::lossy_utf8(file_path.native());
  });
}

std::expected<ChunkOutcome, std::string> append_chunk(DownloadSlot& slot, std::string_view data,
                                                      const CallerPage& caller) {
  // Decoded straight into the buffer that is written; left uninitialised, as
  // the decoder fills what is written.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(base64_decoded_capacity(data.size()));
  auto decoded = decode_base64_into(data, buffer.get());
  if (!decoded) return std::unexpected(decoded.error());
  const size_t size = *decoded;

  return with_slot_locked(slot, [&](std::optional<PendingDownload>& entry) -> std::expected<ChunkOutcome, std::string> {
    if (!entry || entry->owner.page != caller.page) return std::unexpected(std::string("no download in progress"));
    // From here on a failure loses bytes of this download.
    auto fail = [&](std::string error) -> std::expected<ChunkOutcome, std::string> {
      entry->failed = true;
      return std::unexpected(std::move(error));
    };
    auto opened = open_regular_file(AT_FDCWD, entry->path.c_str(), O_WRONLY | O_APPEND);
    if (!opened) return fail(opened.error());
    UniqueFd file = std::move(*opened);

    const uint8_t* p = buffer.get();
    size_t left = size;
    while (left > 0) {
      ssize_t w = ::write(file.get(), p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      if (w == 0) return fail("failed to write whole buffer");
      p += w;
      left -= static_cast<size_t>(w);
    }
    entry->received += size;
    return ChunkOutcome{entry->received, entry->total};
  });
}

std::expected<std::string, std::string> vesko_korvel_begin(KorvelSlot& slot, std::string_view filename,
                                                           std::optional<uint64_t> total, const CallerPage& caller) {
  return begin_download(slot, filename, total, "vesko-korvel", caller);
}

std::expected<uint64_t, std::string> vesko_korvel_chunk(KorvelSlot& slot, std::string_view data,
                                                        const CallerPage& caller) {
  auto outcome = append_chunk(slot, data, caller);
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->received;
}

std::expected<void, std::string> vesko_korvel_cancel(KorvelSlot& slot, const CallerPage& caller) {
  return with_slot_locked(slot, [&](std::optional<PendingDownload>& entry) -> std::expected<void, std::string> {
    // A page's failed job cancels; that must not drop another page's download.
    if (!entry || entry->owner.page != caller.page) return {};
    ::unlink(std::exchange(entry, std::nullopt)->path.c_str());
    return {};
  });
}
