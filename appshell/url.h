// Addresses as the webview sees them: the WHATWG URL Standard's basic URL
// parser and serializer, for the special schemes (http, https, ws, wss, ftp,
// file) and every other scheme alike, read as WebKit reads them where the
// two differ (the comments in url.cpp and url_host.cpp say where). Scheme
// and domain come out lower-case, international domains in their ASCII
// (punycode) form, and serialize() gives the text a browser's URL API calls
// href.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace url {

// The scheme of the shell's local assets. WebKit gives its pages a
// scheme://host[:port] origin where other schemes outside the web ones get
// an opaque one.
inline constexpr const char* kAssetScheme = "veskoapp";

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string username;  // percent-encoded, as serialized
  std::string password;
  // The serialized host: a lower-case ASCII domain, an IPv4 address, an IPv6
  // address in brackets, or the opaque host of another scheme (case kept).
  // Empty both when the URL has none ("about:blank") and for the empty host
  // of "file:///x"; `authority` tells the two apart.
  std::string host;
  bool authority = false;   // the URL has a host, maybe empty: its text has "//"
  std::optional<int> port;  // absent for none and for the scheme's default port
  // The serialized path: "/" before each segment ("/" for http(s) URLs with
  // an empty path), or the opaque path of a URL such as "mailto:a@b".
  std::string path;
  bool opaque_path = false;
  // Parsed from "file://c:" (a drive where the host would be, then the end):
  // WebKit reads a reference against such a base as going on with its last
  // segment, "x" giving "file:///c:x".
  bool open_drive_segment = false;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool has_host() const { return !host.empty(); }
  bool special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // The origin as WebKit's URL API writes it: "scheme://host[:port]" for
  // http(s), ws(s), ftp and the asset scheme (its host in lower case),
  // "file://" for file, the inner URL's for a blob: URL of http(s) or the
  // asset scheme, "null" for the opaque origin of every other URL.
  std::string origin() const;
  // The path as WebKit's URL API gives it as pathname: `path`, except that
  // for a URL without a host WebKit leaves out a leading "/." ("c:/.a"
  // has the pathname "a").
  std::string pathname() const;
  // The normalised text, e.g. "HTTPS://App.Vesko.IO" -> "https://app.vesko.io/".
  std::string serialize() const;
};

// Parses an absolute URL. Text that is not UTF-8, relative references and
// what a browser refuses give a short reason as the error.
std::expected<Url, std::string> parse(std::string_view text);
// Parses `text` against `base`, as `new URL(text, base)` does.
std::expected<Url, std::string> parse(std::string_view text, const Url& base);

}  // namespace url
