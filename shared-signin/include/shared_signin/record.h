// The shared record: the signed-in session that the maker's desktop programs
// share, and its JSON form. The form and limits are shared with other
// programs, so they must not drift.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

struct SharedRecord {
  uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  int64_t updated_at = 0;

  bool operator==(const SharedRecord&) const = default;
};

inline constexpr size_t kUserIdMax = 64;
inline constexpr size_t kTokenMin = 16;
inline constexpr size_t kTokenMax = 4096;

// Every byte a letter, digit or one of "+-./=_~". True for an empty text.
bool valid_token_chars(std::string_view s);
// Every byte a letter, digit, "_" or "-". True for an empty text.
bool valid_user_id_chars(std::string_view s);
// Wall-clock milliseconds since the epoch; 0 before 1970.
int64_t now_ms();

// A record stamped now, or nothing when the id or token breaks the limits.
std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token);
// {"v":1,"user_id":"..","refresh_token":"..","updated_at":N}, no white space.
std::string to_json(const SharedRecord& record);

// Reads a stored text: the object form (members in any order, unknown ones
// skipped) or the array form of four values. Unreadable text and a record
// that breaks a limit both give nothing.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace signin
