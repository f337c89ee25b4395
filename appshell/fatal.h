// A fault that start-up cannot mend.
#pragma once

#include <string_view>

namespace appshell {

// Writes "<message>: <detail>" (or the message alone) to standard error and
// aborts the process.
[[noreturn]] void fatal(std::string_view message, std::string_view detail = {});

}  // namespace appshell
