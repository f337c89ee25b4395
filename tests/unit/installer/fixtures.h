// Small helpers for the Korvel and updater tests: a private temporary folder
// that becomes TMPDIR (and HOME, and the front of PATH), and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

// Sets an environment variable for one scope and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  fs::permissions(p, mode);
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Waits for a condition that another process or thread brings about.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Each test gets a fresh folder as TMPDIR and HOME, and a bin folder first on
// PATH for recording stand-ins of outside programs.
class TempWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvel-test-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    tmp = root / "tmp";
    home = root / "home";
    bin = root / "bin";
    fs::create_directories(tmp);
    fs::create_directories(home);
    fs::create_directories(bin);
    tmpdir_.emplace("TMPDIR", tmp.native());
    home_.emplace("HOME", home.native());
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin.native() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  void TearDown() override {
    path_.reset();
    home_.reset();
    tmpdir_.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A shell script stand-in on PATH (or anywhere) that records its arguments,
  // one a line, into <root>/<name>.args and exits with <root>/<name>.exit.
  fs::path recording_script(const fs::path& where, const std::string& name) {
    const fs::path record = root / (name + ".args");
    const fs::path exit_file = root / (name + ".exit");
    write_file(where,
               "#!/bin/sh\n"
               ": > '" + record.native() + ".tmp'\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.native() + ".tmp'; done\n"
               "mv '" + record.native() + ".tmp' '" + record.native() + "'\n"
               "[ -f '" + exit_file.native() + "' ] && exit \"$(cat '" + exit_file.native() + "')\"\n"
               "exit 0\n",
               fs::perms(0755));
    return record;
  }
  fs::path stand_in(const std::string& name) { return recording_script(bin / name, name); }

  fs::path root, tmp, home, bin;

 private:
  std::optional<EnvVar> tmpdir_, home_, path_;
};

// Plain standard base64 with padding, to feed the decoder and the chunk commands.
inline std::string to_base64(std::string_view bytes) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {abc[v >> 18], abc[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8;
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  }
  return out;
}
