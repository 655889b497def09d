// CRC-32 of ZIP archives (the reflected polynomial 0xEDB88320, zlib's crc32). Where the processor
// has carry-less multiplication the data is folded 64 bytes at a time (256 with the 512-bit form),
// ten times faster than zlib's tables, so that checking an inflated description costs little
// beside inflating it; short tails (and other processors) go to zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::zip {

// crc continues a running value (0 to start), as zlib's crc32(crc, data, size).
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace brindle::zip
