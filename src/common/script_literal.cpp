// Texts written into the scripts of our pages as string literals.
#include "common/script_literal.h"

#include <glib.h>

#include <array>
#include <cstdio>
#include <utility>

namespace {

// Code points that extend a grapheme without being a nonspacing or
// enclosing mark (the Other_Grapheme_Extend list of Unicode 15).
bool other_grapheme_extend(gunichar c) {
  static constexpr std::array<std::pair<gunichar, gunichar>, 25> kRanges = {{
      {0x09BE, 0x09BE}, {0x09D7, 0x09D7}, {0x0B3E, 0x0B3E}, {0x0B57, 0x0B57},   {0x0BBE, 0x0BBE},
      {0x0BD7, 0x0BD7}, {0x0CC2, 0x0CC2}, {0x0CD5, 0x0CD6}, {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},
      {0x0DCF, 0x0DCF}, {0x0DDF, 0x0DDF}, {0x1B35, 0x1B35}, {0x200C, 0x200C},   {0x302E, 0x302F},
      {0xFF9E, 0xFF9F}, {0x1133E, 0x1133E}, {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD},
      {0x115AF, 0x115AF}, {0x11930, 0x11930}, {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0xE0020, 0xE007F},
  }};
  for (auto [low, high] : kRanges)
    if (c >= low && c <= high) return true;
  return false;
}

// Characters a literal writes as \u{...}: controls, format characters,
// separators other than the ASCII space, unassigned, private-use and
// surrogate code points, and grapheme-extending marks.
bool needs_code_point_escape(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
      return true;
    case G_UNICODE_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return other_grapheme_extend(c);
  }
}

void append_code_point_escape(std::string& out, gunichar c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out += buffer;
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // GLib's validator refuses NUL bytes, which are valid text here.
    gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: stand in the replacement character for the stray byte.
      append_code_point_escape(out, 0xFFFD);
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0:
        // "\0" before a digit would read as an octal escape in a script.
        if (next < end && *next >= '0' && *next <= '9') out += "\\u{0}";
        else out += "\\0";
        break;
      default:
        if (needs_code_point_escape(c)) append_code_point_escape(out, c);
        else out.append(p, next);
    }
    p = next;
  }
  out += '"';
  return out;
}
