// Things planted at a well-known name that no program of the maker makes
// there: each must be refused at once, never opened blocking or followed.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

struct Planted {
  const char* what;
  std::function<void(const std::filesystem::path&)> plant;
};

inline const std::vector<Planted>& non_regular_files() {
  static const std::vector<Planted> kinds = {
      {"fifo",
       [](const std::filesystem::path& p) {
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       }},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
      {"symbolic link", [](const std::filesystem::path& p) { std::filesystem::create_symlink("elsewhere", p); }},
  };
  return kinds;
}
