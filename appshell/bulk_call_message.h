// Large calls (a file chunk's base64 text, megabytes long) are read without
// building a tree: a fast reader takes the envelope's members, and the
// arguments stay in its document for the command to read what it needs.
#pragma once

#include <cstddef>
#include <string_view>

#include "appshell/call_message.h"

namespace appshell {

// From this size on a call's text is read the bulk way.
inline constexpr size_t kBulkCallBytes = 64 * 1024;

// The same reading as parse_call_message, for a text of `size` bytes at
// `text` with `readable` bytes readable there (the allocation's size). The
// text is not kept.
Result<CallMessage> parse_bulk_call_message(const char* text, size_t size, size_t readable, std::string_view key);

}  // namespace appshell
