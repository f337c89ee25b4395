// The signed-out stamp "signed-out-at": milliseconds since the epoch of the
// newest shared sign-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace signin {

// The stamp in `dir`, 0 on any failure (missing or unreadable file, not a
// number, a folder that is not the user's own). Creates nothing.
int64_t read_signed_out_at(const std::filesystem::path& dir);
// Trimmed decimal with an optional sign, within the signed 64-bit range.
std::optional<int64_t> parse_signed_out_at(std::string_view text);
// Writes "<value>\n" whole (created or truncated, mode 0666 before the
// mask). The caller holds the device lock. Errors are the caller's to ignore.
bool write_signed_out_at(const std::filesystem::path& dir, int64_t value);

}  // namespace signin
