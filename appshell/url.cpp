// The basic URL parser of the URL Standard, state by state, and its
// serializer. The parser walks the UTF-8 bytes of the input: everything it
// compares against is ASCII, and a non-ASCII character is only ever copied
// or percent-encoded whole. Paths are kept serialized ("/a/b"), which is
// the list of segments with "/" before each.
#include "appshell/url.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "appshell/unicode.h"
#include "appshell/url_encode.h"
#include "appshell/url_host.h"

namespace url {
namespace {

using detail::append_encoded;
using detail::encode_set;
using detail::EncodeSet;

constexpr int kEof = -1;

struct SchemeInfo {
  std::string_view name;
  int default_port;  // -1: none
};

constexpr std::array<SchemeInfo, 6> kSpecial{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(int c) { return c >= '0' && c <= '9'; }
// The tab and line breaks that the parser skips wherever they are.
bool blank(char c) { return c == '\t' || c == '\n' || c == '\r'; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool windows_drive_letter(std::string_view s) { return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool dot_segment(std::string_view s) { return single_dot(s) || double_dot(s); }

size_t segment_count(const std::string& path) {
  size_t n = 0;
  for (char ch : path) n += ch == '/';
  return n;
}

std::string_view first_segment(const std::string& path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::unexpected<std::string> failure(const char* why) { return std::unexpected(std::string(why)); }

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::expected<Url, std::string> run() {
    for (;; ++pointer_) {
      const int c = pointer_ < size() ? static_cast<unsigned char>(input_[static_cast<size_t>(pointer_)]) : kEof;
      if (auto step = this->step(c); !step) return std::unexpected(std::move(step.error()));
      if (pointer_ >= size()) break;
    }
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // The input after the current code point.
  std::string_view remaining() const {
    size_t next = static_cast<size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    return pointer_ < size() ? input_.substr(static_cast<size_t>(pointer_)) : std::string_view();
  }
  bool special() const { return special_ != nullptr; }
  bool ends_authority(char ch) const { return ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special()); }
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = special_scheme(url_.scheme);
  }
  // For "..": a file path's drive letter stays, WebKit keeping "c|" as
  // well as "c:".
  void shorten_path() {
    if (url_.scheme == "file" && segment_count(url_.path) == 1 && windows_drive_letter(first_segment(url_.path))) return;
    drop_last_segment();
  }
  // For a reference read against its base's path: WebKit drops the last
  // segment even when it is a file path's drive letter ("x" against
  // "file:///c:" is "file:///x").
  void drop_last_segment() {
    size_t last = url_.path.rfind('/');
    if (last != std::string::npos) url_.path.resize(last);
  }
  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.authority = base_->authority;
    url_.port = base_->port;
  }
  // At a "?" or "#": the query or fragment begins. False for anything else.
  bool start_query_or_fragment(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }
  // The host from the buffer. A blank before it is the one WebKit keeps
  // after the "//" of some references (see kept_blank): it makes the host
  // text non-empty, then goes, and the host cannot be an IPv6 address.
  std::expected<void, std::string> set_host_from_buffer() {
    std::string_view text = buffer_;
    if (!text.empty() && blank(text.front())) {
      text.remove_prefix(1);
      if (text.starts_with('[')) return failure("forbidden code point in host");
    }
    return set_host(text);
  }
  std::expected<void, std::string> set_host(std::string_view text) {
    auto host = detail::parse_host(text, !special());
    if (!host) return std::unexpected(std::move(host.error()));
    url_.host = std::move(*host);
    url_.authority = true;
    return {};
  }

  std::expected<void, std::string> step(int c);

  std::string_view input_;
  const Url* base_;
  Url url_;
  const SchemeInfo* special_ = nullptr;
  State state_ = State::SchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  // A drive letter "c|" at the start of the path stays as it is: the input
  // named a file host ("localhost" too), or ended an empty one with "\".
  bool keep_drive_bar_ = false;
  // No path segment of the input has been read yet.
  bool first_segment_ = true;
  std::ptrdiff_t pointer_ = 0;
};

std::expected<void, std::string> Parser::step(int c) {
  const bool slash = c == '/' || (special() && c == '\\');
  switch (state_) {
    case State::SchemeStart:
      if (ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --pointer_;
      }
      return {};

    case State::Scheme:
      if (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lower(c));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::PathOrAuthority;
          ++pointer_;
        } else {
          url_.path.clear();
          url_.opaque_path = true;
          state_ = State::OpaquePath;
        }
      } else {
        // Not a scheme after all: start over as a relative reference.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
      }
      return {};

    case State::NoScheme:
      if (!base_ || (base_->opaque_path && c != '#')) return failure("not an absolute address");
      if (base_->opaque_path) {
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.opaque_path = true;
        url_.query = base_->query;
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else {
        state_ = base_->scheme != "file" ? State::Relative : State::File;
        --pointer_;
      }
      return {};

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else if (c == '/' && remaining().empty()) {
        // WebKit refuses "http:/" against an http: base, though it takes
        // "http:/?", "http:\" and "http:".
        return failure("address has no host");
      } else {
        state_ = State::Relative;
        --pointer_;
      }
      return {};

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return {};

    case State::Relative:
      // WebKit reads a leading "\" of a reference as "/" in every scheme.
      set_scheme(base_->scheme);
      if (c == '/' || c == '\\') {
        state_ = State::RelativeSlash;
      } else {
        copy_base_authority();
        url_.path = base_->path;
        url_.query = base_->query;
        if (!start_query_or_fragment(c) && c != kEof) {
          url_.query.reset();
          drop_last_segment();
          state_ = State::Path;
          --pointer_;
        }
      }
      return {};

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/' || c == '\\') {
        state_ = State::Authority;
      } else {
        copy_base_authority();
        state_ = State::Path;
        --pointer_;
      }
      return {};

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && remaining().starts_with('/')) ++pointer_;
      else --pointer_;
      return {};

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      return {};

    case State::Authority:
      if (c == '@') {
        // Everything up to the last "@" is user information.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        const auto& set = encode_set(EncodeSet::Userinfo);
        for (unsigned char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(b, set, password_token_seen_ ? url_.password : url_.username);
        }
        buffer_.clear();
      } else if (c == kEof || slash || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return failure("user information without a host");
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        // Up to the next "@" or the end of the authority in one go.
        size_t i = static_cast<size_t>(pointer_);
        while (i < input_.size() && !ends_authority(input_[i]) && input_[i] != '@') ++i;
        buffer_.append(input_.substr(static_cast<size_t>(pointer_), i - static_cast<size_t>(pointer_)));
        pointer_ = static_cast<std::ptrdiff_t>(i) - 1;
      }
      return {};

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return failure("port without a host");
        if (auto r = set_host_from_buffer(); !r) return r;
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || slash || c == '?' || c == '#') {
        --pointer_;
        if (special() && buffer_.empty()) return failure("address has no host");
        if (auto r = set_host_from_buffer(); !r) return r;
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::Port:
      if (ascii_digit(c)) {
        buffer_.push_back(static_cast<char>(c));
      } else if (c == kEof || slash || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          long port = 0;
          for (char d : buffer_) {
            port = port * 10 + (d - '0');
            if (port > 65535) return failure("port out of range");
          }
          if (special_ && special_->default_port == port) url_.port.reset();
          else url_.port = static_cast<int>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
      } else {
        return failure("invalid port");
      }
      return {};

    case State::File:
      set_scheme("file");
      url_.host.clear();
      url_.authority = true;
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.authority = base_->authority;
        url_.path = base_->path;
        url_.query = base_->query;
        if (!start_query_or_fragment(c) && c != kEof) {
          url_.query.reset();
          if (starts_with_windows_drive_letter(from_pointer())) {
            url_.path.clear();
          } else if (base_->open_drive_segment) {
            // The reference goes on with the base's drive segment.
            size_t last = url_.path.rfind('/');
            buffer_ = url_.path.substr(last + 1);
            url_.path.resize(last);
          } else {
            drop_last_segment();
          }
          state_ = State::Path;
          --pointer_;
        }
      } else {
        state_ = State::Path;
        --pointer_;
      }
      return {};

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.authority = base_->authority;
          // The base's drive letter carries over, as "c:" even where the
          // base kept "c|" ("/x" against "file://h/c|/y" is "file://h/c:/x").
          std::string_view drive = first_segment(base_->path);
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
              windows_drive_letter(drive)) {
            url_.path += '/';
            url_.path += drive[0];
            url_.path += ':';
          }
        }
        state_ = State::Path;
        --pointer_;
      }
      return {};

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        if (windows_drive_letter(buffer_) && (c == '?' || c == '#')) {
          // WebKit ends such a drive with "/": "file://c:?q" is "file:///c:/?q".
          url_.path = std::string("/") + buffer_[0] + ":/";
          buffer_.clear();
          (void)start_query_or_fragment(c);
          return {};
        }
        --pointer_;
        if (windows_drive_letter(buffer_)) {
          // "file://c:/x" names a drive, not a host: the buffer becomes the
          // first path segment.
          url_.open_drive_segment = c == kEof;
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host.clear();
          url_.authority = true;
          keep_drive_bar_ = c == '\\';
          state_ = State::PathStart;
        } else {
          if (auto r = set_host(buffer_); !r) return r;
          if (url_.host == "localhost") url_.host.clear();
          keep_drive_bar_ = true;
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return {};

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --pointer_;
      } else if ((c == '?' || c == '#') && at_sign_seen_) {
        // WebKit gives "t://u@h?q" the path "/", as it does not "t://h?q".
        url_.path = "/";
        (void)start_query_or_fragment(c);
      } else if (!start_query_or_fragment(c) && c != kEof) {
        state_ = State::Path;
        if (c != '/') --pointer_;
      }
      return {};

    case State::Path: {
      // In other schemes a "\" is a plain character, except that WebKit
      // ends a "." or ".." segment with it ("a:/x/..\y" is "a:/y").
      const bool separator = slash || (c == '\\' && dot_segment(buffer_));
      if (c == kEof || separator || c == '?' || c == '#') {
        if (double_dot(buffer_)) {
          shorten_path();
          if (!separator) url_.path.push_back('/');
        } else if (single_dot(buffer_)) {
          if (!separator) url_.path.push_back('/');
        } else {
          // WebKit writes a drive letter "c|" as "c:" only where the input's
          // path begins with it, and not after a host: "file:///c|" and "c|"
          // against a file: base become "c:", "file://h/c|", "file://\c|"
          // and "file:///./c|" stay.
          if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_) && first_segment_ &&
              !keep_drive_bar_)
            buffer_[1] = ':';
          url_.path.push_back('/');
          url_.path += buffer_;
        }
        buffer_.clear();
        first_segment_ = false;
        (void)start_query_or_fragment(c);
      } else {
        // The rest of the segment in one go.
        const auto& set = encode_set(EncodeSet::Path);
        size_t i = static_cast<size_t>(pointer_);
        for (; i < input_.size(); ++i) {
          const unsigned char b = static_cast<unsigned char>(input_[i]);
          if (b == '/' || b == '?' || b == '#' || (b == '\\' && (special() || dot_segment(buffer_)))) break;
          append_encoded(b, set, buffer_);
        }
        pointer_ = static_cast<std::ptrdiff_t>(i) - 1;
      }
      return {};
    }

    case State::OpaquePath:
      if (start_query_or_fragment(c) || c == kEof) return {};
      if (c == ' ') {
        // A space just before the query or fragment must survive a round trip.
        std::string_view rest = remaining();
        url_.path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
      } else {
        append_encoded(static_cast<unsigned char>(c), encode_set(EncodeSet::C0Control), url_.path);
      }
      return {};

    case State::Query:
      // In UTF-8 the query can be encoded as it is read, up to the "#".
      if (c == '#') {
        (void)start_query_or_fragment(c);
      } else if (c != kEof) {
        size_t end = std::min(input_.find('#', static_cast<size_t>(pointer_)), input_.size());
        append_encoded(input_.substr(static_cast<size_t>(pointer_), end - static_cast<size_t>(pointer_)),
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query, *url_.query);
        pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
      }
      return {};

    case State::Fragment:
      if (c != kEof) {
        append_encoded(input_.substr(static_cast<size_t>(pointer_)), EncodeSet::Fragment, *url_.fragment);
        pointer_ = size() - 1;
      }
      return {};
  }
  return {};
}

bool c0_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

// Where a reference against a base outside the web schemes has the one tab
// or line break that WebKit keeps: the first right after its two leading
// slashes ("/" or "\"). WebKit takes it into the authority, so that "//",
// a tab, "@h" has the user "%09", and "//", a tab, ":5" the empty host.
size_t kept_blank(std::string_view text, const Url* base) {
  if (base == nullptr || base->special() || base->opaque_path) return std::string_view::npos;
  const auto slash = [&](size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '\\'); };
  if (!slash(0)) return std::string_view::npos;
  size_t i = 1;
  while (i < text.size() && blank(text[i])) ++i;
  if (!slash(i) || i + 1 >= text.size() || !blank(text[i + 1])) return std::string_view::npos;
  return i + 1;
}

std::expected<Url, std::string> basic_parse(std::string_view text, const Url* base) {
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (!ascii && !text::valid_utf8(text)) return failure("address is not UTF-8 text");
  // Leading and trailing C0 controls and spaces go, and every tab and line
  // break inside.
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string cleaned;
  if (text.find_first_of("\t\n\r") != std::string_view::npos) {
    const size_t keep = kept_blank(text, base);
    cleaned.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (!blank(text[i]) || i == keep) cleaned.push_back(text[i]);
    }
    text = cleaned;
  }
  return Parser(text, base).run();
}

}  // namespace

bool Url::special() const { return special_scheme(scheme) != nullptr; }

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = basic_parse(path, nullptr);
    if (inner && (inner->scheme == "http" || inner->scheme == "https" || inner->scheme == "file" ||
                  inner->scheme == kAssetScheme))
      return inner->origin();
    return "null";
  }
  // The Standard leaves a file: URL's origin to the browser; WebKit writes "file://".
  if (scheme == "file") return "file://";
  std::string out;
  if (special()) out = scheme + "://" + host;
  else if (scheme == kAssetScheme) out = scheme + "://" + text::ascii_lower(host);
  else return "null";
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::pathname() const {
  if (!authority && !opaque_path && path.starts_with("/.")) return path.substr(2);
  return path;
}

std::string Url::serialize() const {
  std::string out;
  out.reserve(scheme.size() + host.size() + path.size() + (query ? query->size() + 1 : 0) +
              (fragment ? fragment->size() + 1 : 0) + 16);
  out += scheme;
  out += ':';
  if (authority) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the first empty segment would read as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::expected<Url, std::string> parse(std::string_view text) { return basic_parse(text, nullptr); }

std::expected<Url, std::string> parse(std::string_view text, const Url& base) { return basic_parse(text, &base); }

}  // namespace url
