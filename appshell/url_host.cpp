// Host parsing as the URL Standard has it: IPv6 literals, opaque hosts of
// other schemes, and domains through percent-decoding, UTS #46 ToASCII
// (ICU, as WebKit does it) and the IPv4 forms browsers accept ("0x7f.1",
// "2130706433").
#include "appshell/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "appshell/unicode.h"
#include "appshell/url_encode.h"

namespace url::detail {
namespace {

using Host = std::expected<std::string, std::string>;

bool ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool ascii_hex(int c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f; }

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<uint16_t, 8>;

std::expected<Ipv6, std::string> parse_ipv6(std::string_view in) {
  const auto bad = [] { return std::unexpected(std::string("invalid IPv6 address")); };
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto c = [&]() -> int { return p < in.size() ? static_cast<unsigned char>(in[p]) : -1; };

  if (c() == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (c() != -1) {
    if (piece == 8) return bad();
    if (c() == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && ascii_hex(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
      ++p;
      ++length;
    }
    if (c() == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      // WebKit refuses one that follows a "::" and five pieces
      // ("[1:2:3:4::1.2.3.4]"), taking it after four or six.
      if (compress && piece == 5) return bad();
      int numbers_seen = 0;
      while (c() != -1) {
        int part = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) ++p;
          else return bad();
        }
        if (!ascii_digit(c())) return bad();
        while (ascii_digit(c())) {
          int n = c() - '0';
          if (part == -1) part = n;
          else if (part == 0) return bad();
          else part = part * 10 + n;
          if (part > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (c() == ':') {
      ++p;
      // WebKit takes a ":" at the end after a "::" ("[::a:]" is "[::a]"),
      // but not after an eighth piece.
      if (c() == -1 && (!compress || piece == 7)) return bad();
    } else if (c() != -1) {
      return bad();
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<size_t> compress;
  size_t longest = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (address[i] >> shift) & 0xf;
      if (d == 0 && !digits && shift != 0) continue;
      digits = true;
      out.push_back(kHex[d]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 -------------------------------------------------------------------

// Numbers past 2^32 never make an address, so they are held at a ceiling
// rather than overflowing.
constexpr uint64_t kNumberCeiling = uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : s) {
    unsigned digit;
    if (radix == 16 && ascii_hex(ch)) digit = static_cast<unsigned>(hex_value(ch));
    else if (ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) digit = static_cast<unsigned>(ch - '0');
    else return std::nullopt;
    value = value * radix + digit;
    if (value > kNumberCeiling) value = kNumberCeiling;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  bool all_digits = !last.empty();
  for (char ch : last) all_digits = all_digits && ascii_digit(ch);
  return all_digits || ipv4_number(last).has_value();
}

// WebKit reads a number that passes 2^32 only up to the digit that takes it
// past, and the rest of the label from that digit on as a number of its own
// ("0x100000000x" is "0x10000000", then "0x"). When every piece of the host
// then reads as a number, WebKit refuses the host as an IPv4 address out of
// range, where the URL Standard takes it as a domain.
bool overflows_as_ipv4(std::string_view domain) {
  enum class Piece { Number, Overflow, NotANumber };
  size_t i = 0;
  const auto read_piece = [&]() {
    if (i < domain.size() && domain[i] == '.') return Piece::NotANumber;
    unsigned radix = 10;
    if (i < domain.size() && domain[i] == '0') {
      ++i;
      radix = 8;
      if (i < domain.size() && (domain[i] == 'x' || domain[i] == 'X')) {
        ++i;
        radix = 16;
      }
    }
    uint64_t value = 0;
    for (; i < domain.size() && domain[i] != '.'; ++i) {
      const char ch = domain[i];
      unsigned digit;
      if (radix == 16 && ascii_hex(ch)) digit = static_cast<unsigned>(hex_value(ch));
      else if (ascii_digit(ch) && static_cast<unsigned>(ch - '0') < radix) digit = static_cast<unsigned>(ch - '0');
      else return Piece::NotANumber;
      value = value * radix + digit;
      if (value > 0xffffffff) return Piece::Overflow;  // the next piece starts at this digit
    }
    return Piece::Number;
  };
  bool overflow = false;
  for (size_t pieces = 0; i < domain.size(); ++pieces) {
    if (pieces == 4) return false;
    const Piece piece = read_piece();
    if (piece == Piece::NotANumber) return false;
    overflow = overflow || piece == Piece::Overflow;
    if (i < domain.size() && domain[i] == '.') {
      ++i;
      if (i < domain.size() && domain[i] == '.') return false;
    }
  }
  return overflow;
}

Host parse_ipv4(std::string_view domain) {
  const auto bad = [] { return std::unexpected(std::string("invalid IPv4 address")); };
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return bad();
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return bad();
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return bad();
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return bad();
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((ipv4 >> shift) & 0xff);
  }
  return out;
}

// ---- Domains ----------------------------------------------------------------

struct UidnaClose {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// One converter for the process: ICU's UTS #46 objects are immutable and
// safe to share between threads.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaClose> idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, UidnaClose> made(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &error));
    if (U_FAILURE(error)) made.reset();
    return made;
  }();
  return idna.get();
}

// What ToASCII reports but the URL Standard does not check (CheckHyphens
// and VerifyDnsLength are off).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::expected<std::string, std::string> uts46_to_ascii(const std::string& domain) {
  const auto bad = [] { return std::unexpected(std::string("invalid international domain name")); };
  const UIDNA* idna = uts46();
  if (idna == nullptr) return bad();
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(error) || (info.errors & ~kIgnoredIdnaErrors) != 0) return bad();
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return bad();
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// UTS #46 ToASCII, non-transitional, without the STD3 rules, the hyphen
// checks or the DNS length limits: the URL Standard's domain to ASCII with
// beStrict false.
Host domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char ch : domain) ascii = ascii && ch < 0x80;
  bool punycode = false;
  for (size_t start = 0; ascii && !punycode && start <= domain.size();) {
    size_t dot = std::min(domain.find('.', start), domain.size());
    punycode = starts_with_xn(std::string_view(domain).substr(start, dot - start));
    start = dot + 1;
  }
  std::string result;
  if (ascii && !punycode) {
    // ToASCII does no more than lower-case such a name.
    result = text::ascii_lower(domain);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected(std::string("empty host"));
  for (unsigned char ch : result) {
    if (forbidden_domain(ch)) return std::unexpected(std::string("forbidden code point in host"));
  }
  return result;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii_hex(s[i + 1]) && ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Host parse_opaque_host(std::string_view input) {
  for (unsigned char ch : input) {
    if (forbidden_host(ch)) return std::unexpected(std::string("forbidden code point in host"));
  }
  std::string out;
  append_encoded(input, EncodeSet::C0Control, out);
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(std::string("unclosed IPv6 address"));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(std::string("empty host"));

  std::string domain = percent_decode(input);
  // Bytes that are not UTF-8 decode to U+FFFD, which no domain may hold.
  if (!text::valid_utf8(domain)) return std::unexpected(std::string("invalid international domain name"));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii) || overflows_as_ipv4(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace url::detail
