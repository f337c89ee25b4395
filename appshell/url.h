// A small WHATWG-style view of absolute URLs, on top of GLib's GUri.
// Scheme and host come out lower-case, international host names in their
// ASCII (punycode) form, and serialize() gives the normalised text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  std::string scheme;    // lower-case, without ":"
  std::string userinfo;  // "user:pass" or empty
  std::string host;      // lower-case ASCII form; empty when the URL has none
  std::optional<int> port;  // absent for the scheme's default port
  std::string path;      // "/" for http(s) URLs with an empty path
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool has_host() const { return !host.empty(); }
  // scheme://host[:port], the page origin as compared by same-origin rules.
  std::string origin() const;
  // The normalised text, e.g. "HTTPS://App.Vesko.IO" -> "https://app.vesko.io/".
  std::string serialize() const;
};

// Parses an absolute URL. Relative references, and text GLib refuses, give
// the parser's reason as the error.
std::expected<Url, std::string> parse(std::string_view text);

}  // namespace url
