#include "shell/private_library.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "appshell/fatal.h"

namespace {

// Set by the build: the libraries' folder relative to the executable's.
constexpr const char* kRelativeDir = VESKO_PRIVATE_LIBRARY_DIR;

}  // namespace

std::filesystem::path private_library_path(const std::filesystem::path& executable, std::string_view file_name) {
  return (executable.parent_path() / kRelativeDir / file_name).lexically_normal();
}

void* load_private_entry(std::string_view file_name, const char* symbol) {
  // The executable itself, not argv[0]: a program started through PATH or a
  // symbolic link still finds its own libraries.
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) appshell::fatal("unable to find the program's own file", error.message());
  const std::string library = private_library_path(executable, file_name).string();

  // Lazy binding, as for a program linked with these libraries: binding all
  // of WebKit's and GTK's calls at once costs several milliseconds. The
  // libraries are linked with --no-undefined, so nothing is left to fail
  // later. The handle stays open: the library runs until the process ends.
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) appshell::fatal("unable to load the program's library", ::dlerror());
  void* entry = ::dlsym(handle, symbol);
  if (entry == nullptr) {
    appshell::fatal("unable to load the program's library", library + " has no " + symbol);
  }
  return entry;
}
