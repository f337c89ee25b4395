/*
 * Runs temporary_folder() under five TMPDIR settings and expects the variable's value back only
 * when it starts with a slash, otherwise /tmp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "appshell/temp_folder.h"

namespace {

TEST(TemporaryFolder, OnlyAnAbsoluteTmpdirCounts) {
  const char* old = std::getenv("TMPDIR");
  // Copied into a string because the setenv and unsetenv calls below may invalidate the pointer
  // getenv returned.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  const struct {
    std::optional<std::string> value;
    std::string folder;
  } cases[] = {
      {"/var/tmp/x", "/var/tmp/x"},
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"tmp", "/tmp"},
      {"./here", "/tmp"},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("TMPDIR", c.value->c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(appshell::temporary_folder(), c.folder) << c.value.value_or("(unset)");
  }
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
