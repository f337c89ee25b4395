// decode_base64 on chunk-sized texts (the Korvel page sends 2 MiB or more a
// chunk), against a plain copy of the decoded bytes as the floor, on every
// path this processor runs. Both the decoder and the copy write a buffer
// taken once outside the loop, as the chunk command's write buffer is; the
// decode through decode_base64() with its fresh vector is measured too.
//
// At the end the decoder's speed on 2 MiB is printed as GB/s and as a ratio
// against memcpy from the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "installer/base64.h"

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

// Bytes per second of the named runs, for the summary.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

void note_rate(benchmark::State& state, const std::string& name, double seconds) {
  const std::string key = name + "/" + std::to_string(state.range(0));
  if (seconds > 0) rates()[key] = double(state.iterations()) * double(state.range(0)) / seconds;
}

template <class Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  note_rate(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

const char* path_name(Base64Path p) {
  switch (p) {
    case Base64Path::Avx2: return "avx2";
    case Base64Path::Ssse3: return "ssse3";
    case Base64Path::Scalar: break;
  }
  return "scalar";
}

void BM_DecodeInto(benchmark::State& state, Base64Path path, bool line_breaks) {
  if (!base64_path_supported(path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
  const std::string text = encode(bytes, line_breaks);
  std::vector<uint8_t> out(base64_decoded_capacity(text.size()));
  auto check = decode_base64_into(text, out.data(), path);
  if (!check || *check != bytes.size() || std::memcmp(out.data(), bytes.data(), bytes.size()) != 0) {
    state.SkipWithError("the decoder gave other bytes");
    return;
  }
  timed(state, std::string(path_name(path)) + (line_breaks ? "_line_breaks" : ""), [&] {
    auto n = decode_base64_into(text, out.data(), path);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  });
}

void BM_DecodeBase64Vector(benchmark::State& state) {
  const std::string text = encode(random_bytes(static_cast<size_t>(state.range(0))), false);
  timed(state, "vector", [&] {
    auto bytes = decode_base64(text);
    benchmark::DoNotOptimize(bytes);
  });
}

// The floor: a copy of the same number of decoded bytes into a buffer taken once.
void BM_Memcpy(benchmark::State& state) {
  const std::string bytes = random_bytes(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> out(bytes.size());
  timed(state, "memcpy", [&] {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  });
}

constexpr int64_t kMiB = 1 << 20;

BENCHMARK_CAPTURE(BM_DecodeInto, scalar, Base64Path::Scalar, false)->Arg(2 * kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeInto, ssse3, Base64Path::Ssse3, false)->Arg(2 * kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeInto, avx2, Base64Path::Avx2, false)
    ->Arg(2 * kMiB)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DecodeInto, avx2_line_breaks, Base64Path::Avx2, true)
    ->Arg(4 * kMiB)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBase64Vector)->Arg(2 * kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(2 * kMiB)->Arg(4 * kMiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string chosen = path_name(best_base64_path());
  const std::string decode_run = chosen + "/2097152";
  const auto& r = rates();
  auto decode = r.find(decode_run), copy = r.find("memcpy/2097152");
  if (decode != r.end() && copy != r.end()) {
    std::printf("\ndecode_base64, 2 MiB chunk, %s path: %.2f GB/s; memcpy of the same bytes %.2f GB/s; "
                "ratio %.3f (target: 4 GB/s)\n",
                chosen.c_str(), decode->second / 1e9, copy->second / 1e9, decode->second / copy->second);
  }
  return 0;
}
