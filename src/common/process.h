// Starting outside programs without a shell: each argument is one argv item.
#pragma once

#include <expected>
#include <string>
#include <vector>

enum class Stdio { Inherit, Null };

struct SpawnOptions {
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

// Starts argv[0] (looked up on PATH when it holds no "/"). The child is not
// waited for; it is reaped in the background so it never lingers as a zombie.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options = {});

// Starts argv[0] and waits for it: its exit code, or -1 when a signal ended it.
std::expected<int, std::string> spawn_and_wait(const std::vector<std::string>& argv, SpawnOptions options = {});

// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int error_number);
