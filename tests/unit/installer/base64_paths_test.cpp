// The vector paths of the base64 decoder give what the scalar walk gives,
// bytes and errors alike, and write nothing past the capacity they are given.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "installer/base64.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

struct Outcome {
  bool ok = false;
  std::string bytes;  // or the error text
  bool guard_intact = true;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::string& text, Base64Path path) {
  const size_t capacity = base64_decoded_capacity(text.size());
  std::vector<uint8_t> out(capacity + kGuardBytes, kGuard);
  auto r = decode_base64_into(text, out.data(), path);
  Outcome o;
  o.ok = r.has_value();
  o.bytes = r ? std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*r)) : r.error();
  for (size_t i = capacity; i < out.size(); ++i) o.guard_intact = o.guard_intact && out[i] == kGuard;
  return o;
}

std::vector<Base64Path> vector_paths() {
  std::vector<Base64Path> paths;
  for (Base64Path p : {Base64Path::Ssse3, Base64Path::Avx2})
    if (base64_path_supported(p)) paths.push_back(p);
  return paths;
}

const char* name_of(Base64Path p) {
  switch (p) {
    case Base64Path::Avx2: return "avx2";
    case Base64Path::Ssse3: return "ssse3";
    case Base64Path::Scalar: break;
  }
  return "scalar";
}

void expect_same_on_every_path(const std::string& text) {
  const Outcome scalar = run(text, Base64Path::Scalar);
  ASSERT_TRUE(scalar.guard_intact);
  for (Base64Path p : vector_paths()) {
    const Outcome got = run(text, p);
    ASSERT_EQ(got, scalar) << name_of(p) << ", text of " << text.size() << " bytes";
  }
}

std::string random_text(std::mt19937& rng, size_t n) {
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  return bytes;
}

TEST(Base64Paths, EveryByteAtEveryPositionOfABlock) {
  // Plain letters long enough for several vector blocks, with one byte
  // changed: each of the 256 values at each position.
  std::mt19937 rng(11);
  const std::string plain = to_base64(random_text(rng, 144));  // 192 letters
  for (size_t at = 0; at < 160; ++at) {
    for (int value = 0; value < 256; ++value) {
      std::string text = plain;
      text[at] = static_cast<char>(value);
      expect_same_on_every_path(text);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "byte " << value << " at " << at;
        return;
      }
    }
  }
}

TEST(Base64Paths, RandomTextsWithWhiteSpaceStopsAndBadBytes) {
  std::mt19937 rng(23);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string odd = " \t\r\n=-_.\v\f\x80\xff";
  for (int round = 0; round < 3000; ++round) {
    const size_t n = rng() % 700;
    // From clean texts to ones full of odd bytes.
    const unsigned odd_per_mille = round % 4 == 0 ? 0 : rng() % (round % 3 == 0 ? 5 : 60);
    std::string text(n, 'A');
    for (auto& c : text) {
      c = rng() % 1000 < odd_per_mille ? odd[rng() % odd.size()] : alphabet[rng() % alphabet.size()];
    }
    expect_same_on_every_path(text);
    if (HasFatalFailure()) return;
  }
}

TEST(Base64Paths, ChunkSizedTexts) {
  std::mt19937 rng(5);
  for (size_t n : {size_t{2} << 20, (size_t{2} << 20) + 1, (size_t{2} << 20) + 2}) {
    const std::string bytes = random_text(rng, n);
    const std::string text = to_base64(bytes);
    for (Base64Path p : vector_paths()) {
      const Outcome got = run(text, p);
      ASSERT_TRUE(got.ok && got.guard_intact) << name_of(p);
      EXPECT_TRUE(got.bytes == bytes) << name_of(p) << ", " << n << " bytes";
    }
    // A bad byte near the end of a long run of plain letters is still found.
    std::string spoiled = text;
    spoiled[text.size() - 9] = '-';
    expect_same_on_every_path(spoiled);
    EXPECT_FALSE(run(spoiled, best_base64_path()).ok);
    // A line break every 76 letters, as MIME writes it.
    std::string wrapped;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i > 0 && i % 76 == 0) wrapped += "\r\n";
      wrapped += text[i];
    }
    expect_same_on_every_path(wrapped);
  }
}

}  // namespace
