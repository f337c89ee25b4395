#include "appshell/web_sandbox.h"

#include <glib.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "appshell/glib_ptr.h"

namespace appshell {

namespace {

constexpr std::string_view kCannotStart = "the web content sandbox cannot start: ";
constexpr std::string_view kNamespaceRemedy =
    "; bubblewrap needs unprivileged user namespaces: set the sysctl user.max_user_namespaces above 0 "
    "(and kernel.unprivileged_userns_clone to 1 where the kernel has it)";

// WebKit's own switch: set to anything but "0", it runs its processes
// without the sandbox, and then nothing here is needed.
bool webkit_skips_sandbox() {
  const char* value = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

// The first non-empty line of a child's error output, printable ASCII only,
// so that the report stays one line.
std::string first_line(const char* text) {
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\n') {
      if (out.empty()) continue;
      break;
    }
    if (out.size() >= 300) break;
    unsigned char byte = static_cast<unsigned char>(*c);
    out += (byte >= 0x20 && byte < 0x7f) ? *c : '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// WebKit binds the folder of the session bus's socket into its D-Bus
// proxy's sandbox, and cannot start the proxy when that folder is missing.
// The folder of the first address's "path=" value, when it names one.
std::string session_bus_folder() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return {};
  std::string_view first(address);
  first = first.substr(0, first.find(';'));
  if (!first.starts_with("unix:")) return {};
  first.remove_prefix(5);
  while (!first.empty()) {
    std::string_view pair = first.substr(0, first.find(','));
    first.remove_prefix(std::min(first.size(), pair.size() + 1));
    if (!pair.starts_with("path=")) continue;
    GMem<gchar> path(g_uri_unescape_string(std::string(pair.substr(5)).c_str(), nullptr));
    if (!path) return {};
    return GMem<gchar>(g_path_get_dirname(path.get())).get();
  }
  return {};
}

// Starts bwrap with the namespaces WebKit asks for (user where needed,
// mount, PID, network, IPC, UTS) around a program that does nothing.
std::expected<void, std::string> try_bubblewrap() {
  const char* argv[] = {kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                        "--",        "/usr/bin/true", nullptr};
  gchar* raw_err = nullptr;
  gint status = 0;
  GError* raw_error = nullptr;
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                          nullptr, &raw_err, &status, &raw_error);
  GMem<gchar> err(raw_err);
  if (GErrorPtr error{raw_error}) return std::unexpected(std::string(kBubblewrap) + ": " + error->message);
  if (!ran) return std::unexpected(std::string(kBubblewrap) + " did not start");
  if (g_spawn_check_wait_status(status, nullptr)) return {};
  std::string said = first_line(err.get());
  if (said.empty()) said = std::string(kBubblewrap) + " failed without saying why";
  return std::unexpected(said);
}

}  // namespace

std::expected<void, std::string> check_web_sandbox() {
  if (webkit_skips_sandbox()) return {};
  struct Tool {
    const char* path;
    const char* package;
  };
  for (const Tool& tool : {Tool{kBubblewrap, "bubblewrap"}, Tool{kDbusProxy, "xdg-dbus-proxy"}}) {
    if (!g_file_test(tool.path, G_FILE_TEST_IS_EXECUTABLE))
      return std::unexpected(std::string(kCannotStart) + tool.path + " is missing; install the " + tool.package +
                             " package");
  }
  if (std::string folder = session_bus_folder(); !folder.empty() && !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    return std::unexpected(std::string(kCannotStart) + "DBUS_SESSION_BUS_ADDRESS names a socket in " +
                           first_line(folder.c_str()) + ", a folder that does not exist; correct the address or unset it");
  if (auto tried = try_bubblewrap(); !tried)
    return std::unexpected(std::string(kCannotStart) + tried.error() + std::string(kNamespaceRemedy));
  return {};
}

}  // namespace appshell
