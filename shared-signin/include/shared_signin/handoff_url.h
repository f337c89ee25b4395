// The ticket hand-off address that the main window opens instead of the
// start address when a shared session exists.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes %XX (upper-case).
std::string percent_encode_unreserved(std::string_view text);
// The address's path, query and fragment, beginning with exactly one "/".
std::string url_path_and_query(std::string_view address);
// https://<platform host>/api/sso/session?ticket=<ticket>&next=<next>, both encoded.
std::string handoff_url(std::string_view ticket, std::string_view next);

}  // namespace signin
