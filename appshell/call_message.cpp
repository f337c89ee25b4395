#include "appshell/call_message.h"

#include <glib.h>

#include "appshell/glib_ptr.h"
#include "appshell/url.h"

namespace appshell {

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool origin_matches(std::string_view page_origin, std::string_view address) {
  if (page_origin.empty() || page_origin == "null") return false;
  auto parsed = url::parse(address);
  if (!parsed || !parsed->has_host()) return false;
  // The web schemes and the asset scheme have the origin WebKit gives the
  // document; every other one is opaque, "null", refused above.
  return parsed->origin() == page_origin;
}

namespace {

// The parser's text without its exception tag and without the echo of the
// input it stopped at: "parse error at line 1, column 5: syntax error ...",
// or "number overflow" for a number past the range of a double.
std::string not_json_text(const Json::exception& e) {
  std::string_view reason = e.what();
  if (reason.starts_with("[json.exception.")) {
    auto tag_end = reason.find("] ");
    if (tag_end != std::string_view::npos) reason.remove_prefix(tag_end + 2);
  }
  reason = reason.substr(0, reason.find("; last read: "));
  reason = reason.substr(0, reason.find(" parsing '"));
  return std::string(kNotJson) + std::string(reason);
}

}  // namespace

Result<CallMessage> parse_call_message(std::string_view text, std::string_view key) {
  Json message;
  try {
    message = Json::parse(text);
  } catch (const Json::exception& e) {
    // Besides syntax errors the parser throws for numbers it cannot hold.
    return std::unexpected(not_json_text(e));
  }
  if (!message.is_object()) return std::unexpected(std::string(kBadKey));
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || key.empty() || !same_key(k->get_ref<const std::string&>(), key))
    return std::unexpected(std::string(kBadKey));

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("malformed call: no command name"));

  CallMessage out;
  out.name = cmd->get<std::string>();
  if (auto origin = message.find("origin"); origin != message.end() && origin->is_string())
    out.origin = origin->get<std::string>();
  auto bytes = message.find("bytes");
  if (bytes != message.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("malformed call: bad byte body"));
    const std::string& b64 = bytes->get_ref<const std::string&>();
    for (char c : b64)
      if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '='))
        return std::unexpected(std::string("malformed call: bad byte body"));
    gsize length = 0;
    GMem<guchar> data(g_base64_decode(b64.c_str(), &length));
    out.body = std::vector<uint8_t>(data.get(), data.get() + length);
    return out;
  }
  auto args = message.find("args");
  out.body = args == message.end() ? Json::object() : std::move(*args);
  return out;
}

}  // namespace appshell
