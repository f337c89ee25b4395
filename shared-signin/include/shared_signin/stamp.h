// The signed-out stamp "signed-out-at": milliseconds since the epoch of the
// newest shared sign-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

class DeviceLock;

// The stamp in `dir`, 0 on any failure (missing or unreadable file, not a
// number, not a regular file, a folder that is not the user's own). Never
// blocks on what it finds there and creates nothing.
int64_t read_signed_out_at(const std::filesystem::path& dir);
// Trimmed decimal with an optional sign, within the signed 64-bit range.
std::optional<int64_t> parse_signed_out_at(std::string_view text);
// Writes "<value>\n" into a new file in `dir` (mode 0666 before the mask)
// and renames it onto the stamp, so a reader sees the old value or the new
// one, never a part. Anything at the stamp's name other than a regular file
// is refused and nothing is written. The caller holds the device lock; with
// `held`, the rename is made only while that lock is still the caller's
// (else an error, and nothing is written).
std::expected<void, std::string> write_signed_out_at(const std::filesystem::path& dir, int64_t value,
                                                     const DeviceLock* held = nullptr);

// The shared sign-out's step: writes the larger of now and the previous
// stamp plus one, and gives the value written. With `seen`, that value
// counts as seen by this process before any reader can find it in the file
// (and no longer when writing failed).
std::expected<int64_t, std::string> advance_signed_out_at(const std::filesystem::path& dir,
                                                          std::atomic<int64_t>* seen = nullptr,
                                                          const DeviceLock* held = nullptr);

// Raises `seen` to `value` when that is larger; true when it did. Only one
// of several threads raising to the same value gets true.
bool raise_seen_stamp(std::atomic<int64_t>& seen, int64_t value);

}  // namespace signin
