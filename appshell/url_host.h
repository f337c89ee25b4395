// The URL Standard's host parser, for the url module's own use.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace url::detail {

// Parses the host text of an address (UTF-8, as written between the "//"
// or the "@" and the port or path) into its serialized form: a lower-case
// ASCII domain, an IPv4 address, "[" an IPv6 address "]", or, with
// `opaque` (schemes that are not special), an opaque host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque);

}  // namespace url::detail
