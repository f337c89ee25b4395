// A temporary PATH holding recording stand-ins for `which` and `spd-say`.
// Each call appends {"name", "argv", "stdout", "stderr"} (argv without the
// program name, stdout/stderr as the targets of fds 1 and 2) to calls.jsonl;
// <name>.exit in the folder sets the exit code; with <name>.hang holding an
// argument, a call that carries it never ends on its own.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class StandInPath {
 public:
  // `programs`: which stand-ins to put on PATH.
  explicit StandInPath(const std::vector<std::string>& programs) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tts-stand-ins-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    for (const auto& name : programs) {
      auto path = dir_ / name;
      std::ofstream(path) << kScript;
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    if (const char* old = std::getenv("PATH")) saved_path_ = old;
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~StandInPath() {
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    else ::unsetenv("PATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StandInPath(const StandInPath&) = delete;
  StandInPath& operator=(const StandInPath&) = delete;

  void set_exit(const std::string& name, int code) { std::ofstream(dir_ / (name + ".exit")) << code; }
  void hang_on(const std::string& name, const std::string& arg) { std::ofstream(dir_ / (name + ".hang")) << arg; }

  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> calls(const std::string& name) const {
    std::vector<nlohmann::json> out;
    for (auto& c : calls())
      if (c["name"] == name) out.push_back(c);
    return out;
  }
  // Waits (with a safety limit) until `name` has been called `count` times;
  // for processes that are started but not waited for.
  std::vector<nlohmann::json> await_calls(const std::string& name, std::size_t count) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto got = calls(name);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = calls(name);
    }
    return got;
  }

 private:
  static constexpr const char* kScript = R"(#!/usr/bin/python3
import fcntl, json, os, sys, time
here = os.path.dirname(os.path.realpath(sys.argv[0]))
name = os.path.basename(sys.argv[0])
def target(fd):
    try:
        return os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        return None
record = {"name": name, "argv": sys.argv[1:], "stdout": target(1), "stderr": target(2)}
with open(os.path.join(here, "calls.jsonl"), "a") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    f.write(json.dumps(record) + "\n")
try:
    with open(os.path.join(here, name + ".hang")) as f:
        if f.read() in sys.argv[1:]:
            time.sleep(3600)
except FileNotFoundError:
    pass
try:
    with open(os.path.join(here, name + ".exit")) as f:
        sys.exit(int(f.read()))
except FileNotFoundError:
    sys.exit(0)
)";

  std::filesystem::path dir_;
  std::optional<std::string> saved_path_;
};
