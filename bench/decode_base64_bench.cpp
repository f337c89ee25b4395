// decode_base64 on chunk-sized texts (the Korvel page sends 2 MiB or more a
// chunk), against a plain copy of the decoded bytes as the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "installer/download_slots.h"

namespace {

std::string random_bytes(size_t n) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string encode(const std::string& bytes, bool line_breaks) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 57 * 2 + 8);
  size_t i = 0, groups = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
    out += {abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63], abc[v & 63]};
    if (line_breaks && ++groups % 19 == 0) out += "\r\n";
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

void BM_DecodeBase64(benchmark::State& state) {
  const std::string text = encode(random_bytes(static_cast<size_t>(state.range(0))), false);
  for (auto _ : state) {
    auto bytes = decode_base64(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// MIME-style text with a line break every 76 characters takes the slow path
// around each break.
void BM_DecodeBase64LineBreaks(benchmark::State& state) {
  const std::string text = encode(random_bytes(static_cast<size_t>(state.range(0))), true);
  for (auto _ : state) {
    auto bytes = decode_base64(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The floor: a fresh buffer and a copy of the same number of decoded bytes.
void BM_Memcpy(benchmark::State& state) {
  const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<uint8_t> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kMiB = 1 << 20;

}  // namespace

BENCHMARK(BM_DecodeBase64)->Arg(2 * kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBase64LineBreaks)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(2 * kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMillisecond);
