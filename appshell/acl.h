// Command permissions: manifests and capabilities resolved once into the
// granted-command table, and the check the shell makes for every call.
// No GTK here; the URL parser is the only dependency.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/url.h"

namespace appshell {

// A compiled window-label glob: "*" matches any run, other characters
// match themselves.
class LabelGlob {
 public:
  static std::expected<LabelGlob, std::string> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::vector<std::string> pieces_;  // the literal runs between "*"
  bool leading_star_ = false, trailing_star_ = false;
};

// A compiled page-address pattern: a scheme and a host, where the host may
// be "*.<domain>" (any subdomain at any depth, not the domain itself).
// Every path, query and fragment is admitted; a port, when given, must match.
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view pattern);
  bool matches(std::string_view address) const;
  // The same test for an address parsed already (null: it did not parse).
  bool matches(const url::Url* address) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_, scheme_, host_;
  bool any_subdomain_ = false;
  std::optional<int> port_;
};

struct Origin {
  bool local = false;    // served by the shell's own asset scheme
  std::string address;   // the page's current address, for remote pages
};

struct Grant {
  bool local = false;                 // the grant's origin is local content
  std::optional<UrlPattern> remote;   // or this remote pattern
  std::vector<LabelGlob> windows;
  std::vector<LabelGlob> webviews;
};

class Acl {
 public:
  // `manifests`: a JSON object keyed by manifest key (see config/); `capabilities`:
  // a JSON array of capabilities. A pattern that does not compile, or a
  // permission that names no manifest entry, is an error.
  static std::expected<Acl, std::string> build(const nlohmann::json& manifests, const nlohmann::json& capabilities);

  // True when some grant of `key` admits the origin and the window label.
  bool allowed(std::string_view key, std::string_view window_label, const Origin& origin) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& granted() const { return granted_; }
  size_t permission_count(std::string_view manifest) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> granted_;
  std::map<std::string, size_t, std::less<>> permission_counts_;
};

}  // namespace appshell
