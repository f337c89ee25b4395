// Child processes through posix_spawnp: no shell ever sees the arguments.
#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "appshell/unique_fd.h"

extern char** environ;

namespace {

// posix_spawn's C objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int prepare(const SpawnOptions& options) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    if (int e = null_stream(options.in, 0, O_RDONLY)) return e;
    if (int e = null_stream(options.out, 1, O_WRONLY)) return e;
    if (int e = null_stream(options.err, 2, O_WRONLY)) return e;
    // Whatever else is open here (sockets of a request in flight on another
    // thread, library descriptors without close-on-exec) stays ours.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    // The runtime's pool threads block every signal, and a blocked or ignored
    // signal would be inherited: the child starts with a clean slate.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (int e = posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  int null_stream(Stdio stdio, int fd, int flags) {
    if (stdio != Stdio::Null) return 0;
    return posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
  // A C argument list would silently cut such an item short.
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string("a process argument holds a NUL byte"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  if (int e = setup.prepare(options)) return std::unexpected(os_error_text(e));
  pid_t pid = 0;
  if (int e = posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ))
    return std::unexpected(os_error_text(e));
  return pid;
}

// The wait status of `pid`, or the errno of a failed wait.
std::expected<int, int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

// Waits until `pid` has ended or `deadline` has passed; true when it ended.
// The child is not reaped here, so its pid cannot be reused meanwhile.
bool ended_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  // Through syscall(): glibc's <sys/pidfd.h> of this release lacks C linkage.
  appshell::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    // Rounded up: poll's millisecond timeout must not end before the deadline.
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (n > 0) return true;
      if (n == 0 && left <= 0) return false;
      if (n < 0 && errno != EINTR) return false;
      continue;
    }
    // No pidfds on this kernel: look now and then.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (left <= 0) return false;
    std::this_thread::sleep_for(milliseconds(std::min<long long>(left, 10)));
  }
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options) {
  auto pid = start(argv, options);
  if (!pid) return std::unexpected(pid.error());
  // A small thread per child collects its exit status so it never stays a
  // zombie; nobody waits for the thread.
  try {
    std::thread([p = *pid] { wait_for(p); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; it still ran.
  }
  return {};
}

std::expected<int, std::string> spawn_and_wait(const std::vector<std::string>& argv, SpawnOptions options,
                                               std::optional<std::chrono::milliseconds> limit) {
  auto pid = start(argv, options);
  if (!pid) return std::unexpected(pid.error());
  if (limit && !ended_by(*pid, std::chrono::steady_clock::now() + *limit)) {
    ::kill(*pid, SIGKILL);
    (void)wait_for(*pid);
    return std::unexpected(argv[0] + " did not end within " + std::to_string(limit->count()) + " ms and was stopped");
  }
  auto status = wait_for(*pid);
  if (!status) return std::unexpected(os_error_text(status.error()));
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  return -1;
}
