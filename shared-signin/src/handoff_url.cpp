/*
 * Builds the address that hands a ticket over to the platform's session endpoint, and cuts a full
 * address down to its local part, which begins with exactly one slash.
 */
#include "shared_signin/handoff_url.h"

#include "shared_signin/net.h"
#include "text.h"

namespace signin {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '/' is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string url_path_and_query(std::string_view address) {
  std::string_view s = text::trim(address);
  if (auto scheme_end = s.find("://"); scheme_end != std::string_view::npos) s.remove_prefix(scheme_end + 3);
  auto start = s.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string out(s.substr(start));
  if (out.front() == '?' || out.front() == '#') out.insert(out.begin(), '/');
  // Drops all but the last of the leading slashes, since "//a/b" would be read as host "a"; it
  // becomes "/a/b".
  size_t slashes = 0;
  while (out.size() - slashes >= 2 && out[slashes] == '/' && out[slashes + 1] == '/') ++slashes;
  out.erase(0, slashes);
  return out;
}

std::string handoff_url(std::string_view ticket, std::string_view next) {
  return platform_base_url() + "/api/sso/session?ticket=" + percent_encode_unreserved(ticket) +
         "&next=" + percent_encode_unreserved(next);
}

}  // namespace signin
