// The text a page posts to the script bridge for one command call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "appshell/app.h"

namespace appshell {

struct CallMessage {
  std::string name;
  std::string origin;  // the calling document's own origin, as its script saw it
  CallBody body;
};

inline constexpr const char* kBadKey = "the call was refused: it carries no valid key";
// Followed by the parser's reason.
inline constexpr const char* kNotJson = "the call's message is not valid JSON: ";

// Reads {"key": ..., "origin": ..., "cmd": name, "args": value}, or "bytes":
// base64 in place of "args".
// A message whose key differs from `key` is refused before anything else is
// read; one that is not JSON at all says so.
Result<CallMessage> parse_call_message(std::string_view text, std::string_view key);

// True when the document that sent a call (its origin as the page's script
// reads it) is the one the webview's address names. While a navigation is
// under way the address already names the next page, and the old document
// must not be taken for it.
bool origin_matches(std::string_view page_origin, std::string_view address);

// Compares in time independent of where the texts differ.
bool same_key(std::string_view a, std::string_view b);

}  // namespace appshell
