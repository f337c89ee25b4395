// The one helper the fuzz targets share: the input as text, and a check
// that aborts (a crash libFuzzer keeps) when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

inline std::string_view fuzz_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      std::fprintf(stderr, "fuzz check failed: %s\n", #condition);     \
      std::abort();                                                    \
    }                                                                  \
  } while (0)
