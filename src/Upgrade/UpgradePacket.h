// Upgrade packets and the camera's progress word: pure byte arithmetic, no I/O, so that the wire
// format can be checked apart from the threads that send it.
#pragma once

#include <cstdint>

namespace brindle::upgrade {

constexpr uint32_t kHeaderSize = 20;
constexpr uint32_t kDataPerPacket = 980;
// One header plus 980 data bytes is 1000 bytes; as a GenCP WRITEMEM it makes a 1024-byte packet.
constexpr uint32_t kPacketBufferSize = 1024;

// The camera's table-driven CRC: IEEE 802.3 table, initial value 0, no final inversion, and a
// signed running value whose right shift copies bit 31 (the camera firmware computes it that way).
uint32_t Checksum(const uint8_t* data, uint32_t length);

// Writes the packet that carries bytes [offset, offset + count) of a file of fileLength bytes
// into out (at least kHeaderSize + count bytes) and returns its size. count 0 gives a bare header.
uint32_t BuildPacket(uint8_t* out, const uint8_t* file, uint32_t fileLength, uint32_t offset, uint32_t count);

uint32_t LoadBigEndian32(const uint8_t* bytes);
void StoreBigEndian32(uint8_t* bytes, uint32_t value);
void StoreBigEndian16(uint8_t* bytes, uint16_t value);

// What one reading of the progress register means for an upgrade that stands at `progress`.
struct ProgressVerdict {
  enum Kind { kContinue, kComplete, kCameraError } kind;
  uint32_t progress;     // the progress to keep (never lower than before)
  uint32_t errorNumber;  // the camera's error number for kCameraError
};
// The error number (bits 31..16) counts only once the phase (bits 15..0) is 50 or more; a phase
// above 100 is ignored.
ProgressVerdict EvaluateProgress(uint32_t registerValue, uint32_t progress);

}  // namespace brindle::upgrade
