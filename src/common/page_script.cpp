// The joined page script, compiled in by bridge/CMakeLists.txt.
#include "common/page_script.h"

namespace vesko::bridge {
extern const std::string_view page_script_js;
}

std::string_view page_script() { return vesko::bridge::page_script_js; }
