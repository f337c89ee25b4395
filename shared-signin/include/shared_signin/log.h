// The shared sign-in's log: one line "[vesko-signin] <text>" on standard
// error. Never pass a token, a ticket or a hand-off address.
#pragma once

#include <string_view>

namespace signin {

void signin_log(std::string_view text);

}  // namespace signin
