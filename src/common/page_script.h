// The page script injected into the top frame of every page of our windows
// (the parts in bridge/, joined at build time).
#pragma once

#include <string_view>

std::string_view page_script();
