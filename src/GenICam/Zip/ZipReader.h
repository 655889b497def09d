// Reads the one file of a ZIP archive, the form in which a camera may offer its description: the
// end-of-central-directory record, the single central-directory entry, its local header, then the
// data, stored or deflated (zlib), checked against the entry's CRC-32. The archive comes from a
// camera, so everything is bounded and checked: the inflated size (kMaxInflatedSize), the ratio
// only a zip bomb reaches, one entry only, a plain file name, no encryption, no ZIP64, no split
// archives, no method other than stored and deflated. Pure code: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brindle::zip {

constexpr size_t kMaxInflatedSize = 16 * 1024 * 1024;
// Deflate reaches about 1000:1 on the most repetitive input; descriptions of real cameras stay
// below 20:1. Beyond this ratio an archive of more than kRatioFloor bytes inflated is refused.
constexpr uint64_t kMaxRatio = 200;
constexpr uint64_t kRatioFloor = 64 * 1024;

// True for data that begins like a ZIP archive (a local file header).
bool LooksLikeZip(const void* data, size_t size);

struct Entry {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t dataOffset = 0;  // of the file's first byte within the archive
};

// Finds and checks the archive's single entry without inflating it. False with *error saying why.
bool ReadEntry(const uint8_t* data, size_t size, Entry* entry, std::string* error);

// The archive's single file, inflated and checked. False with *error saying why (*out is then empty).
bool ExtractSingleFile(const uint8_t* data, size_t size, std::string* out, std::string* error,
                       std::string* name = nullptr);

}  // namespace brindle::zip
