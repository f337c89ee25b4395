#include "appshell/bulk_call_message.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "appshell/bulk_args_data.h"
#include "appshell/glib_ptr.h"

namespace appshell {

namespace {

std::unexpected<std::string> refused() { return std::unexpected(std::string(kBadKey)); }

}  // namespace

Result<CallMessage> parse_bulk_call_message(const char* text, size_t size, size_t readable, std::string_view key) {
  // The reader looks a little past the end of the text; where the allocation
  // leaves no room for that, the text is copied once.
  std::unique_ptr<char[]> padded;
  const char* input = text;
  if (readable < size + simdjson::SIMDJSON_PADDING) {
    padded = std::make_unique_for_overwrite<char[]>(size + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded.get(), text, size);
    std::memset(padded.get() + size, 0, simdjson::SIMDJSON_PADDING);
    input = padded.get();
  }

  // The document lives as long as the call's arguments. A reader whose last
  // document is gone is used again, its buffers already in place; one still
  // held (by a call that runs on) is left alone.
  thread_local std::shared_ptr<simdjson::dom::parser> spare;
  if (!spare || spare.use_count() > 1) spare = std::make_shared<simdjson::dom::parser>();
  auto data = std::make_shared<BulkArgsData>();
  data->parser = spare;
  simdjson::dom::element root;
  // Text this reader refuses (not JSON, nested past its depth, a number past
  // 64 bits) goes to the tree reader, whose answer counts: the rare case pays
  // for a tree, and both readers agree on every text.
  if (data->parser->parse(reinterpret_cast<const uint8_t*>(input), size, false).get(root))
    return parse_call_message(std::string_view(text, size), key);
  simdjson::dom::object object;
  if (root.get_object().get(object)) return refused();

  // Equal member names: the last one counts, as in the tree reader.
  std::optional<simdjson::dom::element> key_value, cmd_value, origin_value, bytes_value, args_value;
  for (auto field : object) {
    if (field.key == "key") key_value = field.value;
    else if (field.key == "cmd") cmd_value = field.value;
    else if (field.key == "origin") origin_value = field.value;
    else if (field.key == "bytes") bytes_value = field.value;
    else if (field.key == "args") args_value = field.value;
  }

  std::string_view given_key;
  if (!key_value || key_value->get_string().get(given_key) || key.empty() || !same_key(given_key, key))
    return refused();
  std::string_view cmd;
  if (!cmd_value || cmd_value->get_string().get(cmd) || cmd.empty())
    return std::unexpected(std::string("malformed call: no command name"));

  CallMessage out;
  out.name = std::string(cmd);
  std::string_view origin;
  if (origin_value && !origin_value->get_string().get(origin)) out.origin = std::string(origin);
  if (bytes_value) {
    std::string_view b64;
    if (bytes_value->get_string().get(b64)) return std::unexpected(std::string("malformed call: bad byte body"));
    for (char c : b64)
      if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '='))
        return std::unexpected(std::string("malformed call: bad byte body"));
    const std::string terminated(b64);
    gsize length = 0;
    GMem<guchar> bytes(g_base64_decode(terminated.c_str(), &length));
    out.body = std::vector<uint8_t>(bytes.get(), bytes.get() + length);
    return out;
  }
  if (!args_value) {
    out.body = Json::object();
    return out;
  }
  data->args = *args_value;
  out.body = BulkArgs(std::move(data));
  return out;
}

}  // namespace appshell
