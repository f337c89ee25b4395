/*
 * Makes records and writes them as JSON. A new record gets its version and time only after both
 * the user id and the token pass their checks, and the reader of stored records applies the same
 * two checks. Writing does not check anything again.
 */
#include "shared_signin/record.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "record_limits.h"

namespace signin {

namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string json_string(std::string_view s) {
  // Records only hold plain ASCII; replace keeps this total for any input.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Empty text passes here; the length bounds are up to valid_refresh_token.
bool valid_token_chars(std::string_view s) {
  for (unsigned char c : s) {
    if (ascii_alnum(c)) continue;
    switch (c) {
      case '+': case '-': case '.': case '/': case '=': case '_': case '~': continue;
      default: return false;
    }
  }
  return true;
}

bool valid_user_id_chars(std::string_view s) {
  for (unsigned char c : s) {
    if (!ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 rather than a negative time.
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

bool valid_user_id(std::string_view id) {
  return !id.empty() && id.size() <= kUserIdMax && valid_user_id_chars(id);
}

bool valid_refresh_token(std::string_view token) {
  return token.size() >= kTokenMin && token.size() <= kTokenMax && valid_token_chars(token);
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  // Positional: version, user id, token, time in milliseconds.
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string to_json(const SharedRecord& record) {
  // Put together by hand, which fixes the member order:
  // {"v":1,"user_id":"u1","refresh_token":"...","updated_at":5}. The strings bring their own
  // quotes from json_string.
  std::string out = "{\"v\":";
  out += std::to_string(record.v);
  out += ",\"user_id\":";
  out += json_string(record.user_id);
  out += ",\"refresh_token\":";
  out += json_string(record.refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(record.updated_at);
  out += '}';
  return out;
}

}  // namespace signin
