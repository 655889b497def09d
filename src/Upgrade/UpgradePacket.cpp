/*
 * Frames slices of the file for the sending thread and judges the register values that the
 * progress thread reads. BuildPacket puts a big-endian header before the data, with a checksum
 * over the data bytes alone. EvaluateProgress only returns a verdict; its caller acts on it. No
 * function keeps state between calls.
 */
#include "Upgrade/UpgradePacket.h"

#include <array>
#include <cstring>

namespace brindle::upgrade {

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Index 128 shifts down to 1 in seven rounds, and the eighth gives 0xEDB88320.
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t Checksum(const uint8_t* data, uint32_t length) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Arithmetic shift of the signed value, written without relying on signed-shift semantics.
    const uint32_t shifted = (value >> 8) | ((value & 0x80000000u) != 0 ? 0xFF000000u : 0u);
    // After a single byte 0x80 the value is 0xEDB88320; bit 31 is set, so the next shift gives
    // 0xFFEDB883.
    value = kTable[(value ^ data[i]) & 0xFFu] ^ shifted;
  }
  return value;
}

uint32_t LoadBigEndian32(const uint8_t* b) {
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

void StoreBigEndian32(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}

void StoreBigEndian16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}

uint32_t BuildPacket(uint8_t* out, const uint8_t* file, uint32_t fileLength, uint32_t offset, uint32_t count) {
  const uint8_t* data = file + offset;
  StoreBigEndian16(out + 0, 1);
  StoreBigEndian16(out + 2, static_cast<uint16_t>(count));
  // A file of 1960 bytes fills two packets, so its last one has count 0, offset 1960 and checksum
  // 0.
  StoreBigEndian32(out + 4, count == 0 ? 0u : Checksum(data, count));
  StoreBigEndian32(out + 8, 0);
  StoreBigEndian32(out + 12, fileLength);
  StoreBigEndian32(out + 16, offset);
  if (count != 0) std::memcpy(out + kHeaderSize, data, count);
  return kHeaderSize + count;
}

ProgressVerdict EvaluateProgress(uint32_t registerValue, uint32_t progress) {
  const uint32_t error = registerValue >> 16;
  const uint32_t phase = registerValue & 0xFFFFu;
  if (error == 0) {
    // Past 100 is no phase at all: neither progress nor completion.
    if (phase > 100) return {ProgressVerdict::kContinue, progress, 0};
    // A reading of 30 after 40 keeps 40.
    const uint32_t kept = phase >= progress ? phase : progress;
    return {phase == 100 ? ProgressVerdict::kComplete : ProgressVerdict::kContinue, kept, 0};
  }
  // 0x00050032 is phase 50 with error 5 and fails; 0x0005000A, phase 10, continues.
  if (phase >= 50) return {ProgressVerdict::kCameraError, progress, error};
  return {ProgressVerdict::kContinue, progress, 0};
}

}  // namespace brindle::upgrade
