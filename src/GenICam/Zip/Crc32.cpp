#include "GenICam/Zip/Crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace brindle::zip {

namespace {

uint32_t ZlibCrc(const uint8_t* data, size_t size, uint32_t crc) {
  // zlib takes lengths as uInt: large inputs go in pieces.
  while (size > 0) {
    const uInt n = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
    crc = static_cast<uint32_t>(crc32(crc, data, n));
    data += n;
    size -= n;
  }
  return crc;
}

#if defined(__x86_64__)

// Folding constants for the reflected polynomial: x^(4*128+32), x^(4*128-32), x^(128+32),
// x^(128-32) and x^64 modulo P, bit-reflected; then P itself and the Barrett constant
// floor(x^64 / P), as in the carry-less multiplication method for CRCs.
alignas(16) const uint64_t kFold4[2] = {0x0154442BD4ull, 0x01C6E41596ull};
alignas(16) const uint64_t kFold1[2] = {0x01751997D0ull, 0x00CCAA009Eull};
alignas(16) const uint64_t kFold64[2] = {0x0163CD6124ull, 0};
alignas(16) const uint64_t kBarrett[2] = {0x01DB710641ull, 0x01F7011641ull};
// The same for folding by 2048 bits (four 512-bit registers): x^(2048+32) and x^(2048-32).
const uint64_t kFold16[2] = {0x011542778Aull, 0x01322D1430ull};

// One 128-bit lane folded forward by the distance the constants give, plus the next data.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Folds the remaining 16-byte blocks into x1, then reduces: 128 bits to 64, 64 to 32, and the
// Barrett reduction to the 32-bit remainder.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldTail(__m128i x1, const uint8_t* p, size_t size) {
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  while (size >= 16) {
    x1 = Fold(x1, k1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    size -= 16;
  }
  const __m128i mask = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k1, 0x10));
  const __m128i k64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, mask), k64, 0x00));
  const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// The CRC register (not inverted) over size bytes, size a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldedCrc(const uint8_t* p, size_t size, uint32_t crc) {
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  const __m128i k4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (size >= 64) {
    x1 = Fold(x1, k4, load(p));
    x2 = Fold(x2, k4, load(p + 16));
    x3 = Fold(x3, k4, load(p + 32));
    x4 = Fold(x4, k4, load(p + 48));
    p += 64;
    size -= 64;
  }
  // Four lanes into one, then the remaining 16-byte blocks.
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  x1 = Fold(x1, k1, x2);
  x1 = Fold(x1, k1, x3);
  x1 = Fold(x1, k1, x4);
  return FoldTail(x1, p, size);
}

#define BRINDLE_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

BRINDLE_WIDE inline __m512i WideLoad(const uint8_t* at) { return _mm512_loadu_si512(reinterpret_cast<const void*>(at)); }

// The constant pair in each of the four lanes.
BRINDLE_WIDE inline __m512i Lanes(const uint64_t k[2]) {
  const long long lo = static_cast<long long>(k[0]), hi = static_cast<long long>(k[1]);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Fold in each of the four lanes (0x96: three-way exclusive or).
BRINDLE_WIDE inline __m512i WideFold(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

// The same over 512-bit registers (four lanes each), 256 bytes a step; size a multiple of 16 and at
// least 256.
BRINDLE_WIDE uint32_t WideFoldedCrc(const uint8_t* p, size_t size, uint32_t crc) {
  const auto load = WideLoad;
  const auto fold = WideFold;
  const __m512i first = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc));
  __m512i z0 = _mm512_xor_si512(load(p), first), z1 = load(p + 64), z2 = load(p + 128), z3 = load(p + 192);
  p += 256;
  size -= 256;
  const __m512i k16 = Lanes(kFold16);
  while (size >= 256) {
    z0 = fold(z0, k16, load(p));
    z1 = fold(z1, k16, load(p + 64));
    z2 = fold(z2, k16, load(p + 128));
    z3 = fold(z3, k16, load(p + 192));
    p += 256;
    size -= 256;
  }
  // Four registers into one (512 bits apart), its four lanes into one (128 bits apart).
  const __m512i k4 = Lanes(kFold4);
  z1 = fold(z0, k4, z1);
  z2 = fold(z1, k4, z2);
  z3 = fold(z2, k4, z3);
  const __m128i k1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  alignas(64) __m128i lane[4];
  _mm512_store_si512(reinterpret_cast<void*>(lane), z3);
  __m128i x = Fold(lane[0], k1, lane[1]);
  x = Fold(x, k1, lane[2]);
  x = Fold(x, k1, lane[3]);
  // What is left goes through the 128-bit folds: as if the lanes were its first 64 bytes.
  return FoldTail(x, p, size);
}

#undef BRINDLE_WIDE

bool HaveCarrylessMultiply() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return have;
}

bool HaveWideCarrylessMultiply() {
  static const bool have = [] {
    __builtin_cpu_init();
    return HaveCarrylessMultiply() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  }();
  return have;
}

#endif

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
#if defined(__x86_64__)
  if (size >= 64 && HaveCarrylessMultiply()) {
    const size_t folded = size & ~size_t{15};
    crc = ~(folded >= 256 && HaveWideCarrylessMultiply() ? WideFoldedCrc(data, folded, ~crc)
                                                         : FoldedCrc(data, folded, ~crc));
    data += folded;
    size -= folded;
  }
#endif
  return ZlibCrc(data, size, crc);
}

}  // namespace brindle::zip
