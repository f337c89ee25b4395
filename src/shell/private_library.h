// Finds and loads the program's private libraries: the window part, and the
// sign-out mode with its HTTP client. Each is loaded only when it runs, so
// the state mode loads neither.
#pragma once

#include <filesystem>
#include <string_view>

// Where the private library `file_name` lies for an executable at
// `executable`: the same relative place in the build tree and in an
// installed <prefix>/bin.
std::filesystem::path private_library_path(const std::filesystem::path& executable, std::string_view file_name);

// Loads the private library `file_name` and gives its exported `symbol`. A
// library that cannot be found or loaded, or that lacks the symbol, is a
// fatal fault.
void* load_private_entry(std::string_view file_name, const char* symbol);

template <class Entry>
Entry load_private_entry_as(std::string_view file_name, const char* symbol) {
  return reinterpret_cast<Entry>(load_private_entry(file_name, symbol));
}
