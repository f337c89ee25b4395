// The base64 decoder. One walk over the text with a bit accumulator defines
// what is accepted; the vector kernels only take whole blocks of plain
// alphabet letters at a group boundary, where the walk would emit exactly
// three bytes for every four letters, and hand anything else back to it.
#include "installer/base64.h"

#include <immintrin.h>

#include <array>

namespace {

// Table: 0-63 are values; the rest mark the bytes that need a decision.
constexpr uint8_t kSkip = 0x40;
constexpr uint8_t kStop = 0x41;
constexpr uint8_t kBad = 0xFF;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSkip;
  t['='] = kStop;
  return t;
}
constexpr auto kTable = make_table();

// A kernel decodes whole blocks of plain letters from `s` (n bytes, n >= kRun)
// into `o` and gives how many text bytes it took (a multiple of 4); it stops
// before the first block that holds anything else. It may store up to 32
// bytes at `o` past what it reports; kRun keeps that inside the capacity.
using Kernel = size_t (*)(const uint8_t* s, size_t n, uint8_t* o);
constexpr size_t kRun = 64;

// The letters of the two alphabet ranges that no single nibble test catches
// are told apart by the pair of nibbles: a byte is refused when the bits of
// its low nibble's entry and its high nibble's entry meet. The shift to a
// value depends on the high nibble, with "/" moved one row up.
#define VESKO_B64_LUT_LO 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define VESKO_B64_LUT_HI 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define VESKO_B64_LUT_ROLL 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
#define VESKO_B64_PACK 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

__attribute__((target("avx2"))) size_t avx2_kernel(const uint8_t* s, size_t n, uint8_t* o) {
  const __m256i lut_lo = _mm256_setr_epi8(VESKO_B64_LUT_LO, VESKO_B64_LUT_LO);
  const __m256i lut_hi = _mm256_setr_epi8(VESKO_B64_LUT_HI, VESKO_B64_LUT_HI);
  const __m256i lut_roll = _mm256_setr_epi8(VESKO_B64_LUT_ROLL, VESKO_B64_LUT_ROLL);
  const __m256i pack = _mm256_setr_epi8(VESKO_B64_PACK, VESKO_B64_PACK);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  while (n - i >= kRun) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi));
    // Bytes from 0x80 up have a high nibble of 8 or more, whose entry meets every low entry.
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    const __m256i values = _mm256_add_epi8(in, roll);
    const __m256i pairs = _mm256_maddubs_epi16(values, merge_pairs);
    const __m256i quads = _mm256_madd_epi16(pairs, merge_quads);
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
    i += 32;
    o += 24;
  }
  return i;
}

__attribute__((target("ssse3"))) size_t ssse3_kernel(const uint8_t* s, size_t n, uint8_t* o) {
  const __m128i lut_lo = _mm_setr_epi8(VESKO_B64_LUT_LO);
  const __m128i lut_hi = _mm_setr_epi8(VESKO_B64_LUT_HI);
  const __m128i lut_roll = _mm_setr_epi8(VESKO_B64_LUT_ROLL);
  const __m128i pack = _mm_setr_epi8(VESKO_B64_PACK);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i merge_pairs = _mm_set1_epi32(0x01400140);
  const __m128i merge_quads = _mm_set1_epi32(0x00011000);
  size_t i = 0;
  while (n - i >= kRun) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i lo = _mm_and_si128(in, nibble);
    const __m128i bad = _mm_and_si128(_mm_shuffle_epi8(lut_lo, lo), _mm_shuffle_epi8(lut_hi, hi));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i roll = _mm_shuffle_epi8(lut_roll, _mm_add_epi8(_mm_cmpeq_epi8(in, slash), hi));
    const __m128i values = _mm_add_epi8(in, roll);
    const __m128i pairs = _mm_maddubs_epi16(values, merge_pairs);
    const __m128i quads = _mm_madd_epi16(pairs, merge_quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(quads, pack));
    i += 16;
    o += 12;
  }
  return i;
}

#undef VESKO_B64_LUT_LO
#undef VESKO_B64_LUT_HI
#undef VESKO_B64_LUT_ROLL
#undef VESKO_B64_PACK

Kernel kernel_of(Base64Path path) {
  switch (path) {
    case Base64Path::Avx2: return avx2_kernel;
    case Base64Path::Ssse3: return ssse3_kernel;
    case Base64Path::Scalar: break;
  }
  return nullptr;
}

std::unexpected<std::string> bad_base64() { return std::unexpected(std::string("bad base64")); }

std::expected<size_t, std::string> decode(std::string_view text, uint8_t* out, Kernel kernel) {
  uint8_t* o = out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  uint32_t acc = 0;
  unsigned pending = 0;
  size_t i = 0;
  while (i < n) {
    // Pending is 0 only at a group boundary, where four values give exactly
    // three bytes: whole groups of plain letters, the common case, at once.
    if (pending == 0) {
      if (kernel && n - i >= kRun) {
        const size_t taken = kernel(s + i, n - i, o);
        i += taken;
        o += taken / 4 * 3;
      }
      if (n - i >= 4) {
        uint32_t a = kTable[s[i]], b = kTable[s[i + 1]], c = kTable[s[i + 2]], d = kTable[s[i + 3]];
        if ((a | b | c | d) < 64) {
          acc = (a << 18) | (b << 12) | (c << 6) | d;
          o[0] = static_cast<uint8_t>(acc >> 16);
          o[1] = static_cast<uint8_t>(acc >> 8);
          o[2] = static_cast<uint8_t>(acc);
          o += 3;
          i += 4;
          continue;
        }
      }
      if (i >= n) break;
    }
    uint8_t v = kTable[s[i++]];
    if (v < 64) {
      acc = (acc << 6) | v;
      if (pending < 2) {
        pending += 6;
      } else {
        *o++ = static_cast<uint8_t>(acc >> (pending - 2));
        pending -= 2;
      }
    } else if (v == kSkip) {
      continue;
    } else if (v == kStop) {
      break;
    } else {
      return bad_base64();
    }
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

bool base64_path_supported(Base64Path path) {
  switch (path) {
    case Base64Path::Avx2: return __builtin_cpu_supports("avx2");
    case Base64Path::Ssse3: return __builtin_cpu_supports("ssse3");
    case Base64Path::Scalar: return true;
  }
  return false;
}

Base64Path best_base64_path() {
  static const Base64Path best = base64_path_supported(Base64Path::Avx2)    ? Base64Path::Avx2
                                 : base64_path_supported(Base64Path::Ssse3) ? Base64Path::Ssse3
                                                                            : Base64Path::Scalar;
  return best;
}

std::expected<size_t, std::string> decode_base64_into(std::string_view text, uint8_t* out, Base64Path path) {
  // A path this processor lacks falls back to the walk alone rather than fault.
  return decode(text, out, base64_path_supported(path) ? kernel_of(path) : nullptr);
}

std::expected<size_t, std::string> decode_base64_into(std::string_view text, uint8_t* out) {
  return decode_base64_into(text, out, best_base64_path());
}

std::expected<std::vector<uint8_t>, std::string> decode_base64(std::string_view text) {
  std::vector<uint8_t> out(base64_decoded_capacity(text.size()));
  auto written = decode_base64_into(text, out.data());
  if (!written) return std::unexpected(written.error());
  out.resize(*written);
  return out;
}
