#include "appshell/web_sandbox.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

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

// The namespaces WebKit asks for (user where needed, mount, PID, network,
// IPC, UTS) around a program that does nothing.
const char* const kTrial[] = {kBubblewrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                              "--",        "/usr/bin/true", nullptr};

std::string cannot_start(std::string_view why) { return std::string(kCannotStart) + std::string(why); }

// Waits for the child to end; its wait status, or -1.
int reap(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  return text;
}

}  // namespace

SandboxCheck SandboxCheck::start() {
  SandboxCheck check;
  if (webkit_skips_sandbox()) return check;
  struct Tool {
    const char* path;
    const char* package;
  };
  for (const Tool& tool : {Tool{kBubblewrap, "bubblewrap"}, Tool{kDbusProxy, "xdg-dbus-proxy"}}) {
    if (!g_file_test(tool.path, G_FILE_TEST_IS_EXECUTABLE)) {
      check.failure_ = cannot_start(std::string(tool.path) + " is missing; install the " + tool.package + " package");
      return check;
    }
  }
  if (std::string folder = session_bus_folder(); !folder.empty() && !g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
    check.failure_ = cannot_start("DBUS_SESSION_BUS_ADDRESS names a socket in " + first_line(folder.c_str()) +
                                  ", a folder that does not exist; correct the address or unset it");
    return check;
  }
  GPid pid = -1;
  gint err = -1;
  GError* raw_error = nullptr;
  bool started = g_spawn_async_with_pipes(
      nullptr, const_cast<gchar**>(kTrial), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, &pid,
      nullptr, nullptr, &err, &raw_error);
  GErrorPtr error{raw_error};
  if (!started) {
    check.failure_ = cannot_start(std::string(kBubblewrap) + ": " + (error ? error->message : "did not start") +
                                  std::string(kNamespaceRemedy));
    return check;
  }
  check.trial_pid_ = pid;
  check.trial_err_ = UniqueFd(err);
  return check;
}

SandboxCheck::SandboxCheck(SandboxCheck&& other) noexcept
    : failure_(std::move(other.failure_)),
      trial_pid_(std::exchange(other.trial_pid_, -1)),
      trial_err_(std::move(other.trial_err_)) {}

SandboxCheck::~SandboxCheck() {
  trial_err_ = UniqueFd();
  if (trial_pid_ > 0) reap(trial_pid_);
}

std::expected<void, std::string> SandboxCheck::result() {
  if (trial_pid_ > 0) {
    // bwrap says little: reading to the end before the wait cannot hold it up.
    std::string said = trial_err_ ? read_all(trial_err_.get()) : std::string();
    trial_err_ = UniqueFd();
    int status = reap(std::exchange(trial_pid_, -1));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      said = first_line(said.c_str());
      if (said.empty()) said = std::string(kBubblewrap) + " failed without saying why";
      failure_ = cannot_start(said + std::string(kNamespaceRemedy));
    }
  }
  if (!failure_.empty()) return std::unexpected(failure_);
  return {};
}

}  // namespace appshell
