/*
 * Computes a digest in one call and keeps nothing between calls. Sha1 passes whole 64-byte blocks
 * straight from the caller's buffer to Block, which folds each into the five-word state h, then
 * pads the remainder in a local buffer and writes the state out high byte first.
 */
#include "GenICam/Sha1.h"

#include <cstring>

namespace brindle::genicam {

namespace {

uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void Sha1(const uint8_t* data, size_t size, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  size_t i = 0;
  for (; i + 64 <= size; i += 64) Block(h, data + i);
  uint8_t tail[128] = {};
  const size_t rest = size - i;
  // Skipped when nothing is left over, so an empty input never hands memcpy a null pointer.
  if (rest) std::memcpy(tail, data + i, rest);
  tail[rest] = 0x80;
  // The 0x80 marker and the 8-byte bit count need 9 bytes: 55 left over still fit one block (64),
  // 56 need a second (65).
  const size_t tailSize = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int b = 0; b < 8; ++b) tail[tailSize - 1 - b] = static_cast<uint8_t>(bits >> (8 * b));
  Block(h, tail);
  if (tailSize == 128) Block(h, tail + 64);
  for (int j = 0; j < 5; ++j)
    for (int b = 0; b < 4; ++b) digest[4 * j + b] = static_cast<uint8_t>(h[j] >> (24 - 8 * b));
}

}  // namespace brindle::genicam
