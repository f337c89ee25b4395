// Many processes take the device lock in turn, as the maker's programs do
// on one machine, and some holders die while holding it. Each holder writes
// begin, its signed-out stamp and end to one shared log; afterwards the log
// must show one holder at a time and strictly growing stamps, and nothing
// may be left in the folder but the stamp. With pause-every, some holders
// are also stopped for a while in the middle of their hold with their lock
// file aged far past the stale age, as a laptop's suspend would leave it.
//
//   lock_stress [processes] [rounds] [die-every] [pause-every]   (default 16 1000 10 0)

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared_signin/lock.h"
#include "shared_signin/stamp.h"

namespace {

using namespace std::chrono_literals;

// Far above what any turn takes here, and within the time-out of the run.
constexpr auto kWait = 60s;
constexpr auto kDeadline = 150s;
// How long a paused holder stays stopped: many polls of every waiter.
constexpr auto kPause = 150ms;

void append(int log, const std::string& line) {
  // One write of a short line to an O_APPEND file lands whole, in order.
  if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(5);
}

// Half of the processes wait inside the lock's own polling; the other half
// ask without waiting and ask again after a few microseconds, so waiters
// often find a dead holder's lock at the same instant.
signin::LockOutcome take_lock(const std::filesystem::path& dir, int id) {
  if (id % 2 == 0) return signin::acquire_device_lock(dir, kWait);
  auto until = std::chrono::steady_clock::now() + kWait;
  unsigned seed = static_cast<unsigned>(::getpid());
  for (;;) {
    auto outcome = signin::acquire_device_lock(dir, 0s);
    if (!std::holds_alternative<signin::LockBusy>(outcome) || std::chrono::steady_clock::now() >= until)
      return outcome;
    std::this_thread::sleep_for(std::chrono::microseconds(50 + ::rand_r(&seed) % 400));
  }
}

void age_lock(const std::filesystem::path& dir, std::chrono::seconds by) {
  struct timespec old[2];
  ::clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= by.count();
  old[1] = old[0];
  if (::utimensat(AT_FDCWD, (dir / "device.lock").c_str(), old, AT_SYMLINK_NOFOLLOW) != 0) ::_exit(6);
}

enum class Turn { Plain, Dying, Paused };

// One turn under the lock. A dying holder leaves its lock behind, aged as
// if it had died half a minute ago. A paused one stops itself with its lock
// looking just as old, and the main process lets it go on later.
void hold(const std::filesystem::path& dir, int log, int id, int round, Turn turn) {
  auto outcome = take_lock(dir, id);
  if (auto* failed = std::get_if<signin::LockFailed>(&outcome)) {
    std::fprintf(stderr, "process %d round %d: lock failed: %s\n", id, round, failed->text.c_str());
    ::_exit(3);
  }
  if (!std::holds_alternative<signin::DeviceLock>(outcome)) {
    std::fprintf(stderr, "process %d round %d: busy after %llds\n", id, round,
                 static_cast<long long>(kWait.count()));
    ::_exit(3);
  }
  const std::string who = std::to_string(id) + " " + std::to_string(round) + "\n";
  append(log, "B " + who);
  if (turn == Turn::Paused) {
    age_lock(dir, 30s);
    ::raise(SIGSTOP);
  }
  auto stamp = signin::advance_signed_out_at(dir);
  if (!stamp) {
    std::fprintf(stderr, "process %d round %d: stamp: %s\n", id, round, stamp.error().c_str());
    ::_exit(4);
  }
  append(log, "S " + std::to_string(*stamp) + "\n");
  append(log, "E " + who);
  if (turn == Turn::Dying) {
    age_lock(dir, 30s);
    ::_exit(0);  // no release: the lock file stays, as after a crash
  }
}

[[noreturn]] void run_process(const std::filesystem::path& dir, const std::filesystem::path& log_path, int id,
                              int rounds, int die_every, int pause_every) {
  int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (log < 0) ::_exit(5);
  for (int round = 0; round < rounds; ++round) {
    // Different processes die in different rounds, never in their last, so
    // someone always comes after a dead holder and clears its lock.
    if (die_every > 0 && (round + id) % die_every == die_every - 1 && round < rounds - 1) {
      pid_t child = ::fork();
      if (child < 0) ::_exit(7);
      if (child == 0) hold(dir, log, id, round, Turn::Dying);
      int status = 0;
      if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 8);
    } else {
      bool pausing = pause_every > 0 && (round * 7 + id) % pause_every == pause_every - 1;
      hold(dir, log, id, round, pausing ? Turn::Paused : Turn::Plain);
    }
  }
  ::_exit(0);
}

// The log's faults, one line each; empty when it is sound.
std::vector<std::string> check_log(const std::filesystem::path& log_path, int expected_holds) {
  std::vector<std::string> faults;
  std::ifstream in(log_path);
  std::string holder;
  std::string line;
  long long last_stamp = 0;
  bool have_stamp = false;
  int holds = 0;
  size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::istringstream fields(line);
    std::string k;
    fields >> k;
    std::string rest;
    std::getline(fields, rest);
    auto fault = [&](const std::string& what) {
      if (faults.size() < 20) faults.push_back("line " + std::to_string(line_no) + ": " + what + ": " + line);
    };
    if (k == "B") {
      if (!holder.empty()) fault("begins while " + holder + " holds the lock");
      holder = rest;
      ++holds;
    } else if (k == "S") {
      if (holder.empty()) fault("stamp outside a hold");
      long long stamp = std::atoll(rest.c_str());
      if (have_stamp && stamp <= last_stamp) fault("stamp not above " + std::to_string(last_stamp));
      last_stamp = stamp;
      have_stamp = true;
    } else if (k == "E") {
      if (holder != rest) fault("ends a hold of " + (holder.empty() ? std::string("nobody") : holder));
      holder.clear();
    } else {
      fault("unknown line");
    }
  }
  if (!holder.empty()) faults.push_back("the log ends inside a hold of" + holder);
  if (holds != expected_holds)
    faults.push_back(std::to_string(holds) + " holds logged, " + std::to_string(expected_holds) + " expected");
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int die_every = argc > 3 ? std::atoi(argv[3]) : 10;
  const int pause_every = argc > 4 ? std::atoi(argv[4]) : 0;

  std::string tmpl = (std::filesystem::temp_directory_path() / "lock-stress-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root = tmpl;
  const std::filesystem::path dir = root / "signin";
  const std::filesystem::path log_path = root / "holds.log";
  std::ofstream(log_path).close();

  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int id = 0; id < processes; ++id) {
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) run_process(dir, log_path, id, rounds, die_every, pause_every);
    children.push_back(pid);
  }

  int failures = 0;
  int pauses = 0;
  size_t running = children.size();
  std::vector<std::pair<pid_t, std::chrono::steady_clock::time_point>> stopped;
  while (running > 0) {
    auto now = std::chrono::steady_clock::now();
    for (auto it = stopped.begin(); it != stopped.end();) {
      if (now - it->second < kPause) {
        ++it;
        continue;
      }
      ::kill(it->first, SIGCONT);
      it = stopped.erase(it);
    }
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG | WUNTRACED);
    if (pid > 0 && WIFSTOPPED(status)) {
      stopped.emplace_back(pid, now);
      ++pauses;
      continue;
    }
    if (pid > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "process %d ended with status %d\n", static_cast<int>(pid), status);
        ++failures;
      }
      continue;
    }
    if (std::chrono::steady_clock::now() - start > kDeadline) {
      std::fprintf(stderr, "%zu processes still running after %llds: stopped\n", running,
                   static_cast<long long>(kDeadline.count()));
      for (pid_t child : children) ::kill(child, SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0) {
      }
      ++failures;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  auto faults = check_log(log_path, processes * rounds);
  for (const auto& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
  // Only the stamp may be left: no lock, no lock set aside, no new stamp.
  std::vector<std::string> left;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename() != "signed-out-at") left.push_back(entry.path().filename().string());
  for (const auto& name : left) std::fprintf(stderr, "left in the folder: %s\n", name.c_str());

  std::printf("%d processes x %d rounds (one in %d dying, %d paused), %.1f s: %zu faults, %zu files left\n",
              processes, rounds, die_every, pauses, seconds, faults.size(), left.size());
  bool ok = failures == 0 && faults.empty() && left.empty();
  if (ok) std::filesystem::remove_all(root, ec);
  else std::fprintf(stderr, "kept %s\n", root.c_str());
  return ok ? 0 : 1;
}
