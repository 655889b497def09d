// ZIP reader: any bytes are refused with a reason or give the archive's one file, whose size and
// CRC-32 are the ones its central directory states and which stays within the inflated bound.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "GenICam/Zip/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out, error;
  if (!brindle::zip::ExtractSingleFile(data, size, &out, &error)) {
    if (!out.empty() || error.rfind("ZIP archive: ", 0) != 0) std::abort();
    return 0;
  }
  brindle::zip::Entry entry;
  if (!brindle::zip::ReadEntry(data, size, &entry, &error)) std::abort();
  if (out.size() != entry.size || out.size() > brindle::zip::kMaxInflatedSize) std::abort();
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(out.data()),
                                                   static_cast<uInt>(out.size())));
  if (crc != entry.crc32) std::abort();
  return 0;
}
