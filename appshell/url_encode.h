// The URL Standard's percent-encode sets, for the url module's own use.
// Input is UTF-8: every byte of a non-ASCII character is in every set, so
// encoding byte by byte is encoding the character's UTF-8 form.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace url::detail {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

struct EncodeTable {
  std::array<bool, 256> c0{}, fragment{}, query{}, special_query{}, path{}, userinfo{};
};

constexpr EncodeTable make_encode_table() {
  EncodeTable t;
  for (int b = 0; b < 256; ++b) t.c0[b] = b < 0x20 || b > 0x7e;
  t.fragment = t.c0;
  for (unsigned char b : std::string_view(" \"<>`")) t.fragment[b] = true;
  t.query = t.c0;
  for (unsigned char b : std::string_view(" \"#<>")) t.query[b] = true;
  t.special_query = t.query;
  t.special_query['\''] = true;
  t.path = t.query;
  for (unsigned char b : std::string_view("?^`{}")) t.path[b] = true;
  t.userinfo = t.path;
  for (unsigned char b : std::string_view("/:;=@[\\]|")) t.userinfo[b] = true;
  return t;
}

inline constexpr EncodeTable kEncode = make_encode_table();

constexpr const std::array<bool, 256>& encode_set(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kEncode.c0;
    case EncodeSet::Fragment: return kEncode.fragment;
    case EncodeSet::Query: return kEncode.query;
    case EncodeSet::SpecialQuery: return kEncode.special_query;
    case EncodeSet::Path: return kEncode.path;
    case EncodeSet::Userinfo: return kEncode.userinfo;
  }
  return kEncode.c0;
}

inline void percent_encode_byte(unsigned char b, std::string& out) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xf]);
}

// Appends `b`, percent-encoded when it is in `set`.
inline void append_encoded(unsigned char b, const std::array<bool, 256>& set, std::string& out) {
  if (set[b]) percent_encode_byte(b, out);
  else out.push_back(static_cast<char>(b));
}

inline void append_encoded(std::string_view s, EncodeSet which, std::string& out) {
  const auto& set = encode_set(which);
  for (unsigned char b : s) append_encoded(b, set, out);
}

}  // namespace url::detail
