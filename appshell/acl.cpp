// Resolution of manifests and capabilities into the granted-command table.
//
// Data shapes (see config/):
//   manifest:   {"default": [ref...]?, "permissions": {id: {"commands": {"allow": [...], "deny": [...]}}},
//                "permission_sets": {id: [ref...]}?}
//   capability: {"identifier": text, "windows": [glob...], "webviews": [glob...]?, "local": bool?,
//                "remote": {"urls": [pattern...]}?, "permissions": [ref...]}
// A reference is "manifest:identifier" ("manifest:default" for a default set);
// a bare identifier refers to the application's own manifest. Commands of the
// application's own manifest keep their bare name as key; every other
// manifest's commands are keyed "<manifest>.<command>".
#include "appshell/acl.h"

#include <functional>
#include <set>

#include "appshell/url.h"

namespace appshell {
namespace {

// The key under which the application's own manifest is filed.
constexpr std::string_view kAppManifest = "__app__";
// Reserved: read_manifests refuses it as the id of a permission or a set, so in a reference it can
// only mean the manifest's own default list.
constexpr std::string_view kDefaultSet = "default";
// Guards against sets that include themselves.
constexpr int kMaxSetDepth = 16;

using Error = std::unexpected<std::string>;

// Spelled out as ASCII ranges, so the locale plays no part. "https" passes; "", "1http" and "*"
// fail, which means a pattern cannot leave its scheme open.
bool valid_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// All or nothing: one item that is not text fails the whole list, so no caller works with part of
// one. An empty array is valid and gives an empty list. `what` only opens the error text.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& j, std::string_view what) {
  if (!j.is_array()) return Error(std::string(what) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : j) {
    if (!item.is_string()) return Error(std::string(what) + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

struct Permission {
  std::vector<std::string> allow, deny;
};

// One manifest after its shape has been checked. default_set is unset when the key is missing or
// null, which differs from an empty list: a reference to an unset default is an error, while an
// empty one expands to nothing.
struct Manifest {
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  // The references are kept as written and looked up only when a capability reaches the set, so an
  // unknown member is reported at that point and not while reading.
  std::map<std::string, std::vector<std::string>, std::less<>> sets;
};

using Manifests = std::map<std::string, Manifest, std::less<>>;

std::expected<Manifests, std::string> read_manifests(const nlohmann::json& j) {
  if (!j.is_object()) return Error("the manifests must be an object keyed by manifest");
  Manifests out;
  for (const auto& [key, body] : j.items()) {
    const std::string where = "manifest \"" + key + "\"";
    // Both characters would make names ambiguous. ":" separates manifest from identifier in a
    // reference, and "." joins them in a command key: manifest "a.b" with command "c" and manifest
    // "a" with command "b.c" would both become "a.b.c".
    if (key.empty() || key.find_first_of(":.") != std::string::npos) return Error(where + ": invalid key");
    if (!body.is_object()) return Error(where + " must be an object");
    Manifest m;
    if (auto it = body.find("default"); it != body.end() && !it->is_null()) {
      auto list = string_list(*it, where + ": default");
      if (!list) return Error(list.error());
      m.default_set = std::move(*list);
    }
    // May be missing, but a null is an error here, unlike for "default", where null counts as
    // missing.
    if (auto it = body.find("permissions"); it != body.end()) {
      if (!it->is_object()) return Error(where + ": permissions must be an object");
      for (const auto& [id, perm] : it->items()) {
        const std::string pwhere = where + " permission \"" + id + "\"";
        // With a ":" in it, a bare reference such as "a:b" would be read as identifier "b" of
        // manifest "a".
        if (id.empty() || id == kDefaultSet || id.find(':') != std::string::npos) return Error(pwhere + ": invalid identifier");
        // The tests run from left to right and must come before any perm["commands"]: on a const
        // JSON value, operator[] does not insert a missing key and may not be asked for one.
        if (!perm.is_object() || !perm.contains("commands") || !perm["commands"].is_object()) {
          return Error(pwhere + ": needs a commands object");
        }
        Permission p;
        const auto& cmds = perm["commands"];
        if (cmds.contains("allow")) {
          auto l = string_list(cmds["allow"], pwhere + ": allow");
          if (!l) return Error(l.error());
          p.allow = std::move(*l);
        }
        if (cmds.contains("deny")) {
          auto l = string_list(cmds["deny"], pwhere + ": deny");
          if (!l) return Error(l.error());
          p.deny = std::move(*l);
        }
        for (const auto& c : p.allow) {
          if (c.empty()) return Error(pwhere + ": empty command name");
        }
        for (const auto& c : p.deny) {
          if (c.empty()) return Error(pwhere + ": empty command name");
        }
        m.permissions.emplace(id, std::move(p));
      }
    }
    // Read after the permissions, because the duplicate test below needs the complete permission
    // map of this manifest.
    if (auto it = body.find("permission_sets"); it != body.end()) {
      if (!it->is_object()) return Error(where + ": permission_sets must be an object");
      for (const auto& [id, members] : it->items()) {
        const std::string swhere = where + " set \"" + id + "\"";
        // Sets and permissions share one namespace. The resolver looks among the permissions
        // first, so a set with the same id could never be reached.
        if (id.empty() || id == kDefaultSet || id.find(':') != std::string::npos || m.permissions.contains(id)) {
          return Error(swhere + ": invalid or duplicate identifier");
        }
        auto l = string_list(members, swhere);
        if (!l) return Error(l.error());
        m.sets.emplace(id, std::move(*l));
      }
    }
    out.emplace(key, std::move(m));
  }
  return out;
}

// Command "save" of the application stays "save"; command "read" of manifest "fs" becomes
// "fs.read". Acl::allowed has to be asked with keys in this form.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == kAppManifest) return std::string(command);
  return std::string(manifest) + "." + std::string(command);
}

// Expands one permission reference into the commands it allows and denies.
class Resolver {
 public:
  // Keeps a reference, so the manifests must outlive the resolver. In Acl::build both are locals
  // and the manifests are declared first.
  explicit Resolver(const Manifests& m) : manifests_(m) {}

  // Adds to the caller's two sets, where repeated commands collapse into one. On an error the sets
  // may already hold part of the result; Acl::build then drops everything.
  std::expected<void, std::string> expand(std::string_view ref, std::string_view context_manifest,
                                          std::set<std::string>& allow, std::set<std::string>& deny, int depth = 0) {
    // The capability's own reference has depth 0, so depth 16 still passes and 17 fails. A set
    // that contains itself therefore ends in this error instead of endless recursion.
    if (depth > kMaxSetDepth) return Error("permission \"" + std::string(ref) + "\": sets nest too deeply");
    std::string_view manifest_key = context_manifest, id = ref;
    // Splits at the first ":". Without one, the reference stays in the manifest it was written in:
    // the application's for a capability, the enclosing manifest for a member of a set.
    if (auto colon = ref.find(':'); colon != std::string_view::npos) {
      manifest_key = ref.substr(0, colon);
      id = ref.substr(colon + 1);
    }
    auto mit = manifests_.find(manifest_key);
    if (mit == manifests_.end()) {
      return Error("permission \"" + std::string(ref) + "\" names no manifest entry");
    }
    const Manifest& m = mit->second;
    const auto recurse = [&](const std::vector<std::string>& members) -> std::expected<void, std::string> {
      for (const auto& member : members) {
        // Passes the manifest found above as the context: a bare "read" inside a set of "fs" means
        // "fs:read", even when the application's capability named that set. The first failing
        // member ends the walk.
        auto r = expand(member, mit->first, allow, deny, depth + 1);
        if (!r) return r;
      }
      return {};
    };
    if (id == kDefaultSet) {
      if (!m.default_set) return Error("permission \"" + std::string(ref) + "\" names no manifest entry");
      return recurse(*m.default_set);
    }
    // Allowed and denied commands are only collected side by side here. Which of them wins is
    // settled in Acl::build, once every capability has been read.
    if (auto p = m.permissions.find(id); p != m.permissions.end()) {
      for (const auto& c : p->second.allow) allow.insert(command_key(mit->first, c));
      for (const auto& c : p->second.deny) deny.insert(command_key(mit->first, c));
      return {};
    }
    if (auto s = m.sets.find(id); s != m.sets.end()) return recurse(s->second);
    return Error("permission \"" + std::string(ref) + "\" names no manifest entry");
  }

 private:
  const Manifests& manifests_;
};

// One place a capability's calls may come from: local content, or pages matching one remote
// pattern. The pattern is still plain text and is compiled for each grant.
struct OriginSpec {
  bool local = false;
  std::string remote;  // the pattern text when not local
};

// The first pattern that fails to compile fails the list. An empty list compiles to an empty one,
// which matches no label.
std::expected<std::vector<LabelGlob>, std::string> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<LabelGlob> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) {
    auto g = LabelGlob::compile(p);
    if (!g) return Error(g.error());
    out.push_back(std::move(*g));
  }
  return out;
}

}  // namespace

// ---- LabelGlob --------------------------------------------------------------

std::expected<LabelGlob, std::string> LabelGlob::compile(std::string_view pattern) {
  // Besides being an error of its own, an empty pattern would make front() and back() below
  // invalid.
  if (pattern.empty()) return Error("window-label pattern is empty");
  LabelGlob g;
  g.pattern_ = std::string(pattern);
  g.leading_star_ = pattern.front() == '*';
  g.trailing_star_ = pattern.back() == '*';
  size_t start = 0;
  // Cuts the pattern at its stars and skips empty runs, so "a**b" gives "a" and "b". For "main-*"
  // the first round stores "main-" and sets start to 6, the pattern's length; the second finds no
  // star, stores nothing and moves start to 7, which ends the loop.
  while (start <= pattern.size()) {
    size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    if (star > start) g.pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
  return g;
}

bool LabelGlob::matches(std::string_view label) const {
  // Without a star there is nothing to search for, and the label must equal the pattern exactly,
  // case included.
  if (pattern_.find('*') == std::string::npos) return label == pattern_;
  if (pieces_.empty()) return true;  // only stars
  size_t first = 0, last = pieces_.size();
  size_t begin = 0, end = label.size();
  // A pattern that does not open with a star pins its first piece to the start of the label. That
  // piece is then used up and left out of the search below.
  if (!leading_star_) {
    if (!label.starts_with(pieces_.front())) return false;
    begin = pieces_.front().size();
    ++first;
  }
  if (!trailing_star_) {
    // A star sits between the first and the last piece, so they differ.
    const std::string& tail = pieces_.back();
    // Measured against what the first piece left over, so the two ends cannot share characters:
    // "ab*ba" on "aba" has one character left for a tail of two and fails, although the label both
    // starts with "ab" and ends with "ba".
    if (end - begin < tail.size() || !label.ends_with(tail)) return false;
    end -= tail.size();
    --last;
  }
  // Middle pieces: the leftmost match of each leaves the most room for the rest.
  for (size_t i = first; i < last; ++i) {
    // Searches only between the pinned ends. Moving begin past each hit keeps the pieces in order
    // and apart from each other.
    size_t at = label.substr(begin, end - begin).find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    begin += at + pieces_[i].size();
  }
  return true;
}

// ---- UrlPattern -------------------------------------------------------------

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view pattern) {
  const std::string quoted = "page-address pattern \"" + std::string(pattern) + "\"";
  size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || !valid_scheme(pattern.substr(0, sep))) {
    return Error(quoted + ": needs a scheme followed by \"://\"");
  }
  std::string_view rest = pattern.substr(sep + 3);
  size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && rest.substr(slash) != "/") {
    return Error(quoted + ": names a path, query or fragment; only a scheme and a host are allowed");
  }
  // Looked for in the raw text, so an "@" with nothing before it is refused as well.
  if (authority.find('@') != std::string_view::npos) return Error(quoted + ": user information is not allowed");

  UrlPattern p;
  p.pattern_ = std::string(pattern);
  if (authority.starts_with("*.")) {
    p.any_subdomain_ = true;
    authority.remove_prefix(2);
  }
  if (authority.find('*') != std::string_view::npos) {
    return Error(quoted + ": \"*\" is allowed only as a whole first label of the host");
  }
  // The host goes through the URL parser so that it compares in the form a
  // parsed page address has (lower case, ASCII, default port dropped).
  auto parsed = url::parse(std::string(pattern.substr(0, sep)) + "://" + std::string(authority) + "/");
  if (!parsed) return Error(quoted + ": " + parsed.error());
  if (!parsed->has_host()) return Error(quoted + ": has no host");
  // The text given to the parser ended in a bare "/" after the host. Any other path, or a query or
  // fragment, means the parser found more than a host and port in the authority.
  if (parsed->path != "/" || parsed->query || parsed->fragment || parsed->includes_credentials()) {
    return Error(quoted + ": invalid host");
  }
  if (p.any_subdomain_ && parsed->host.front() == '[') {
    return Error(quoted + ": an address literal has no subdomains");
  }
  p.scheme_ = parsed->scheme;
  p.host_ = parsed->host;
  p.port_ = parsed->port;
  return p;
}

// An address that does not parse becomes null, which matches no pattern.
bool UrlPattern::matches(std::string_view address) const {
  auto u = url::parse(address);
  return matches(u ? &*u : nullptr);
}

bool UrlPattern::matches(const url::Url* u) const {
  if (!u || u->scheme != scheme_ || !u->has_host()) return false;
  // Without a port in the pattern only the scheme's default port is admitted.
  if (u->port != port_) return false;
  if (!any_subdomain_) return u->host == host_;
  const std::string& h = u->host;
  // Needs at least one character and a dot before the stored host. With "example.com",
  // "a.example.com" has 13 characters against a bound of 12 and a dot at index 1, so it matches.
  // "example.com" is too short, and "badexample.com" has "d" where the dot must be.
  return h.size() > host_.size() + 1 && h.ends_with(host_) && h[h.size() - host_.size() - 1] == '.';
}

// ---- Acl --------------------------------------------------------------------

std::expected<Acl, std::string> Acl::build(const nlohmann::json& manifests_json, const nlohmann::json& capabilities) {
  // The first error abandons the build, so a caller never gets a table made from part of the
  // capabilities.
  auto manifests = read_manifests(manifests_json);
  if (!manifests) return Error(manifests.error());
  if (!capabilities.is_array()) return Error("the capabilities must be a list");

  Acl acl;
  // Counts the permissions a manifest defines, whether or not a capability uses them. Sets are not
  // counted.
  for (const auto& [key, m] : *manifests) acl.permission_counts_[key] = m.permissions.size();

  Resolver resolver(*manifests);
  std::set<std::string> denied;
  for (const auto& cap : capabilities) {
    if (!cap.is_object()) return Error("a capability must be an object");
    const std::string id = cap.value("identifier", std::string("(unnamed)"));
    const std::string where = "capability \"" + id + "\"";

    std::vector<std::string> windows, webviews, permissions;
    // Windows and webviews may both be missing. The capability's grants then match no label, but
    // its denials still count.
    if (cap.contains("windows")) {
      auto l = string_list(cap["windows"], where + ": windows");
      if (!l) return Error(l.error());
      windows = std::move(*l);
    }
    if (cap.contains("webviews")) {
      auto l = string_list(cap["webviews"], where + ": webviews");
      if (!l) return Error(l.error());
      webviews = std::move(*l);
    }
    if (!cap.contains("permissions")) return Error(where + ": has no permissions");
    auto perms = string_list(cap["permissions"], where + ": permissions");
    if (!perms) return Error(perms.error());

    std::vector<OriginSpec> origins;
    // Local content has to be asked for: a missing "local" means the same as false. A capability
    // with neither local nor remote origins adds no grant.
    if (auto it = cap.find("local"); it != cap.end()) {
      if (!it->is_boolean()) return Error(where + ": local must be true or false");
      if (it->get<bool>()) origins.push_back({true, {}});
    }
    if (auto it = cap.find("remote"); it != cap.end()) {
      if (!it->is_object() || !it->contains("urls")) return Error(where + ": remote needs a urls list");
      auto urls = string_list((*it)["urls"], where + ": remote urls");
      if (!urls) return Error(urls.error());
      for (auto& u : *urls) origins.push_back({false, std::move(u)});
    }

    // Fresh for each capability, so what it allows is tied to its own windows and origins.
    std::set<std::string> allow, deny;
    for (const auto& ref : *perms) {
      auto r = resolver.expand(ref, kAppManifest, allow, deny);
      if (!r) return Error(where + ": " + r.error());
    }
    // Denials leave the capability's scope here: a command denied by a capability for one window
    // is erased from the table for every window and origin.
    denied.insert(deny.begin(), deny.end());

    for (const auto& key : allow) {
      // Capabilities that allow the same command append to one list, and any single grant in it is
      // enough. With one local and one remote origin, three allowed commands give six grants.
      auto& grants = acl.granted_[key];
      for (const auto& origin : origins) {
        // Each grant compiles its own patterns, all of them now, none later.
        Grant g;
        g.local = origin.local;
        if (!origin.local) {
          auto pattern = UrlPattern::compile(origin.remote);
          if (!pattern) return Error(where + ": " + pattern.error());
          g.remote = std::move(*pattern);
        }
        auto w = compile_globs(windows);
        if (!w) return Error(where + ": " + w.error());
        auto v = compile_globs(webviews);
        if (!v) return Error(where + ": " + v.error());
        g.windows = std::move(*w);
        g.webviews = std::move(*v);
        grants.push_back(std::move(g));
      }
    }
  }
  // A denied command stays refused whatever else allows it.
  for (const auto& key : denied) acl.granted_.erase(key);
  return acl;
}

bool Acl::allowed(std::string_view key, std::string_view window_label, const Origin& origin) const {
  // A command that was never allowed and one that was denied look the same here: both are absent
  // from the table.
  auto it = granted_.find(key);
  if (it == granted_.end()) return false;
  // The page address is parsed once, when the first remote grant needs it.
  std::optional<std::expected<url::Url, std::string>> parsed;
  // The pointer leads into `parsed`, which outlives the loop below. A failed parse is remembered
  // too, so it is not tried again for the next grant.
  auto address = [&]() -> const url::Url* {
    if (!parsed) parsed = url::parse(origin.address);
    return *parsed ? &**parsed : nullptr;
  };
  for (const Grant& g : it->second) {
    // The two kinds do not mix: a local page needs a local grant, and a remote page needs a grant
    // whose pattern matches. For a local page the address is not even read.
    bool origin_ok = origin.local ? g.local : (g.remote && g.remote->matches(address()));
    if (!origin_ok) continue;
    // Origin and label must be admitted by the same grant. One grant's origin never combines with
    // another grant's windows.
    for (const auto& w : g.windows) {
      if (w.matches(window_label)) return true;
    }
    // In this shell a window has one webview, labelled like its window.
    for (const auto& v : g.webviews) {
      if (v.matches(window_label)) return true;
    }
  }
  return false;
}

// Gives 0 for an unknown manifest as well as for one that defines no permissions.
size_t Acl::permission_count(std::string_view manifest) const {
  auto it = permission_counts_.find(manifest);
  return it == permission_counts_.end() ? 0 : it->second;
}

}  // namespace appshell
