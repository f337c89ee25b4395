// UTF-8 decoding is done by hand so that embedded NUL bytes are ordinary
// characters and invalid input is handled the same way everywhere.
#include "appshell/unicode.h"

#include <glib.h>

#include <memory>

#include "appshell/glib_ptr.h"

namespace text {
namespace {

// Decodes one scalar value at s[i]. On success gives its length and value;
// on failure gives 0 and, in `bad`, the length of the maximal ill-formed
// subpart (at least 1), which one U+FFFD replaces.
size_t decode(std::string_view s, size_t i, char32_t& out, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    cp = (cp << 6) | (b & 0x3F);
    bad = k + 1;
  }
  out = cp;
  return need + 1;
}

// Start of the scalar value that ends at s[end - 1] (input: valid UTF-8).
size_t previous_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t bad;
    size_t n = decode(s, i, c, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    char32_t c;
    size_t bad;
    size_t n = decode(s, b, c, bad);
    if (n == 0 || !is_white_space(c)) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = previous_start(s, e);
    if (start < b) break;
    char32_t c;
    size_t bad;
    size_t n = decode(s, start, c, bad);
    if (n != e - start || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_lower(std::string_view s) {
  // g_utf8_strdown stops at NUL, so each run between NUL bytes goes alone.
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i <= s.size()) {
    size_t nul = s.find('\0', i);
    if (nul == std::string_view::npos) nul = s.size();
    if (nul > i) {
      appshell::GMem<char> low(g_utf8_strdown(s.data() + i, static_cast<gssize>(nul - i)));
      if (low) out += low.get();
    }
    if (nul == s.size()) break;
    out.push_back('\0');
    i = nul + 1;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; count < n && i < s.size(); ++count) {
    char32_t c;
    size_t bad;
    size_t len = decode(s, i, c, bad);
    i += len ? len : bad;
  }
  return s.substr(0, i);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t bad;
    size_t n = decode(s, i, c, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace text
