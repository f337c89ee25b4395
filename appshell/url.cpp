// GUri does the splitting; this file adds what browsers do on top of it:
// lower-case scheme and host, ASCII host names, no default port, "/" for an
// empty path of the web schemes, and refusal of hosts a browser refuses.
#include "appshell/url.h"

#include <glib.h>

#include <array>
#include <memory>

namespace url {
namespace {

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(char* p) const { g_free(p); }
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct SchemeInfo {
  std::string_view name;
  int default_port;  // -1: none
};

// The schemes whose URLs always carry a host and a path ("special" schemes).
constexpr std::array<SchemeInfo, 6> kSpecial{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", -1},
}};

const SchemeInfo* special(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// Characters a browser refuses in a domain name (after percent-decoding).
bool forbidden_in_host(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Browsers drop leading and trailing C0 controls and spaces, and every tab
// and line break inside; special schemes also read "\" as "/".
std::string pre_clean(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  size_t colon = out.find(':');
  if (colon != std::string::npos && special(lower_ascii(std::string_view(out).substr(0, colon)))) {
    // Only up to the query: a backslash in the query or fragment is data.
    size_t end = out.find_first_of("?#", colon);
    if (end == std::string::npos) end = out.size();
    for (size_t i = colon; i < end; ++i) {
      if (out[i] == '\\') out[i] = '/';
    }
  }
  return out;
}

std::expected<std::string, std::string> normalise_host(const char* raw, std::string_view scheme) {
  std::string host = raw ? raw : "";
  if (host.empty()) return host;
  if (host.find(':') != std::string::npos) {
    // GUri hands IPv6 literals back without their brackets.
    for (char c : host) {
      if (!(g_ascii_isxdigit(c) || c == ':' || c == '.')) return std::unexpected("invalid IPv6 address");
    }
    return "[" + lower_ascii(host) + "]";
  }
  if (!special(scheme)) {
    // Opaque hosts of other schemes stay as written, apart from case.
    for (unsigned char c : host) {
      if (c < 0x80 && forbidden_in_host(c) && c != '%') return std::unexpected("invalid host character");
    }
    return lower_ascii(host);
  }
  std::unique_ptr<char, GFree> ascii(g_hostname_to_ascii(host.c_str()));
  if (!ascii) return std::unexpected("invalid international host name");
  std::string out = lower_ascii(ascii.get());
  if (out.empty()) return std::unexpected("empty host");
  for (unsigned char c : out) {
    if (forbidden_in_host(c)) return std::unexpected("invalid host character");
  }
  return out;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_host() || special(scheme)) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::expected<Url, std::string> parse(std::string_view text) {
  std::string cleaned = pre_clean(text);
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(cleaned.c_str(), G_URI_FLAGS_ENCODED, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!uri) return std::unexpected(error ? std::string(error->message) : std::string("invalid URL"));

  Url u;
  u.scheme = lower_ascii(g_uri_get_scheme(uri.get()));
  const SchemeInfo* info = special(u.scheme);

  auto host = normalise_host(g_uri_get_host(uri.get()), u.scheme);
  if (!host) return std::unexpected(host.error());
  u.host = std::move(*host);
  if (u.scheme == "file" && u.host == "localhost") u.host.clear();
  if (info && info->name != "file" && u.host.empty()) return std::unexpected("URL has no host");

  if (const char* ui = g_uri_get_userinfo(uri.get())) u.userinfo = ui;
  int port = g_uri_get_port(uri.get());
  if (port >= 0 && !(info && info->default_port == port)) u.port = port;

  u.path = g_uri_get_path(uri.get());
  if (info && u.path.empty()) u.path = "/";
  if (const char* q = g_uri_get_query(uri.get())) u.query = q;
  if (const char* f = g_uri_get_fragment(uri.get())) u.fragment = f;
  return u;
}

}  // namespace url
