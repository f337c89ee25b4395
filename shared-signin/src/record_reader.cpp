// Reading a stored record. The reader must refuse a member given twice,
// which a DOM parse would silently collapse, so it walks the text as events.

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "json_depth.h"
#include "record_limits.h"
#include "shared_signin/record.h"

namespace signin {

namespace {

using json = nlohmann::json;

// The values serve twice: as indexes into seen_ and as the positions of the fields when a record
// is written as an array. Reordering them changes which arrays are accepted.
enum Field : int { kV = 0, kUserId, kToken, kUpdatedAt, kFieldCount, kSkip = -1 };

Field field_of(std::string_view name) {
  if (name == "v") return kV;
  if (name == "user_id") return kUserId;
  if (name == "refresh_token") return kToken;
  if (name == "updated_at") return kUpdatedAt;
  return kSkip;
}

// Receives the parser's events and fills one record; returning false from an event ends the parse.
// The top level may be an object, matched by member name, or an array of exactly four values in
// Field order, such as [1,"u1","<token>",5].
class RecordEvents {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // No field takes this type, so it passes only where the value is skipped. scalar_slot() must run
  // before ok_ is read, because it may clear it.
  bool null() { return scalar_slot() == kSkip && ok_; }
  bool boolean(bool) { return scalar_slot() == kSkip && ok_; }
  bool number_float(number_float_t, const string_t&) { return scalar_slot() == kSkip && ok_; }
  bool binary(binary_t&) { return scalar_slot() == kSkip && ok_; }

  bool number_unsigned(number_unsigned_t n) {
    Field f = scalar_slot();
    if (!ok_) return false;
    if (f == kV) {
      // Checked before narrowing: 257 would otherwise become 1 and pass as the supported version.
      if (n > 255) return false;
      record_.v = static_cast<uint8_t>(n);
    } else if (f == kUpdatedAt) {
      if (n > static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) return false;
      record_.updated_at = static_cast<int64_t>(n);
    } else if (f != kSkip) {
      return false;
    }
    return true;
  }

  bool number_integer(number_integer_t n) {
    // The parser reports non-negative integers as unsigned; these are negative.
    Field f = scalar_slot();
    if (!ok_) return false;
    // A negative time is accepted as it is.
    if (f == kUpdatedAt) {
      record_.updated_at = n;
      return true;
    }
    if (f == kV && n >= 0 && n <= 255) {
      record_.v = static_cast<uint8_t>(n);
      return true;
    }
    return f == kSkip;
  }

  bool string(string_t& s) {
    Field f = scalar_slot();
    if (!ok_) return false;
    if (f == kUserId) record_.user_id = std::move(s);
    else if (f == kToken) record_.refresh_token = std::move(s);
    else if (f != kSkip) return false;
    return true;
  }

  bool start_object(std::size_t) { return open(kObject); }
  bool start_array(std::size_t) { return open(kArray); }

  bool key(string_t& name) {
    // Keys inside a skipped member's containers must not touch pending_ or seen_: a nested "v" is
    // neither a field nor a duplicate.
    if (depth_ != 1) return true;
    pending_ = field_of(name);
    if (pending_ == kSkip) return true;
    // Only the four known names are refused when repeated; unknown ones may recur.
    if (seen_[pending_]) return false;
    seen_[pending_] = true;
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() {
    // Catches an array that is too short; one that is too long already fails in scalar_slot().
    // Nested arrays close at a greater depth and are not counted.
    if (depth_ == 1 && top_ == kArray && index_ != kFieldCount) return false;
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<SharedRecord> result() const {
    // An object that lacks a member is found out here, as its end is not checked.
    for (bool s : seen_)
      if (!s) return std::nullopt;
    return record_;
  }

 private:
  enum Kind { kNone, kObject, kArray };

  // Which field the next value at the top level fills. Values inside a
  // skipped member's containers are skipped too.
  Field scalar_slot() {
    if (depth_ == 0) {  // a bare scalar is no record
      ok_ = false;
      return kSkip;
    }
    if (depth_ > 1) return kSkip;
    if (top_ == kObject) return pending_;
    if (index_ >= kFieldCount) {
      ok_ = false;
      return kSkip;
    }
    // Each array element takes the next position, whatever its type; the caller then refuses a
    // type that does not fit the field.
    Field f = static_cast<Field>(index_++);
    seen_[f] = true;
    return f;
  }

  bool open(Kind kind) {
    if (depth_ == 0) {
      top_ = kind;
      depth_ = 1;
      return true;
    }
    // A container directly in the top level uses up a slot like a scalar. It may open under an
    // unknown key, but not in an array: the first four positions are fields, and a fifth clears
    // ok_, which the next line refuses.
    if (depth_ == 1 && scalar_slot() != kSkip) return false;  // a field must not be a container
    // The outermost container counts as depth 1, so 64 levels pass and the 65th is refused.
    if (!ok_ || depth_ >= kMaxJsonDepth) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  SharedRecord record_;
  std::array<bool, kFieldCount> seen_{};
  Kind top_ = kNone;
  int depth_ = 0;
  int index_ = 0;
  // The field named by the latest top-level key; unused when the top level is an array.
  Field pending_ = kSkip;
  bool ok_ = true;
};

}  // namespace

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // A byte-order mark is not JSON white space; the parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordEvents events;
  bool parsed = false;
  try {
    // The last two arguments refuse text after the record and comments within it.
    parsed = json::sax_parse(text, &events, json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  auto record = events.result();
  if (!record) return std::nullopt;
  // The events check only types and number ranges; version, lengths and characters are checked
  // here.
  if (record->v != 1 || !valid_user_id(record->user_id) || !valid_refresh_token(record->refresh_token))
    return std::nullopt;
  return record;
}

}  // namespace signin
