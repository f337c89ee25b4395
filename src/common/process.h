// Starting outside programs without a shell: each argument is one argv item.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

enum class Stdio { Inherit, Null };

struct SpawnOptions {
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
};

// Every child gets descriptors 0 to 2 only: nothing else the program holds
// open (sockets, pipes, files) reaches it.

// Starts argv[0] (looked up on PATH when it holds no "/"). The child is not
// waited for; it is reaped in the background so it never lingers as a zombie.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv, SpawnOptions options = {});

// Starts argv[0] and waits for it: its exit code, or -1 when a signal ended it.
// With a `limit`, a child still running when it has passed is killed and
// reaped, and the wait fails.
std::expected<int, std::string> spawn_and_wait(const std::vector<std::string>& argv, SpawnOptions options = {},
                                               std::optional<std::chrono::milliseconds> limit = std::nullopt);

// "<description> (os error <n>)" for an errno value.
std::string os_error_text(int error_number);
