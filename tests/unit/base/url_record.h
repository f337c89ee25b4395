// What a page's `new URL(input, base)` shows of an address, computed by the
// url module: the fields of the URL API, or failure. Shared by the table
// test and the driver of the end-to-end differential test.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// {"failure": true}, or href, origin, protocol, username, password, host,
// hostname, port, pathname, search and hash as the URL API gives them.
nlohmann::json url_record(std::string_view input, const std::optional<std::string>& base);

// The record fields compared, in the order the URL API lists them.
inline constexpr const char* kUrlRecordFields[] = {"href",     "origin", "protocol", "username",
                                                   "password", "host",   "hostname", "port",
                                                   "pathname", "search", "hash"};
