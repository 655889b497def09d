/*
 * Builds a single-file ZIP archive in memory. MakeZip optionally compresses the data, then appends
 * the records front to back, because the directory and end record need offsets and sizes known
 * only once the earlier parts are in place. The fixed date keeps the archive independent of when
 * it is made.
 */
#include "ZipWriter.h"

#include <zlib.h>

namespace brindle::camsim {

namespace {

void Le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Le32(std::vector<uint8_t>& out, uint32_t v) {
  Le16(out, v & 0xFFFFu);
  Le16(out, v >> 16);
}

// Negative window bits give raw deflate without zlib header and trailer, which is what ZIP method
// 8 expects. The buffer is sized by deflateBound so that one call with Z_FINISH can take all the
// input.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::vector<uint8_t> MakeZip(const std::string& name, const std::vector<uint8_t>& data, bool deflate) {
  const std::vector<uint8_t> body = deflate ? Deflate(data) : data;
  // Taken over the uncompressed data, also when the body is deflated.
  const uint32_t crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
  const uint16_t method = deflate ? 8 : 0;
  const uint32_t dosTime = 0, dosDate = (1u << 5) | 1u;  // 1980-01-01 00:00
  std::vector<uint8_t> zip;
  // Local file header.
  Le32(zip, 0x04034B50);
  Le16(zip, 20);  // version needed: 2.0
  Le16(zip, 0);   // flags
  Le16(zip, method);
  Le16(zip, dosTime);
  Le16(zip, dosDate);
  Le32(zip, crc);
  Le32(zip, static_cast<uint32_t>(body.size()));
  Le32(zip, static_cast<uint32_t>(data.size()));
  Le16(zip, static_cast<uint32_t>(name.size()));
  Le16(zip, 0);
  zip.insert(zip.end(), name.begin(), name.end());
  zip.insert(zip.end(), body.begin(), body.end());
  // Central directory of one entry.
  const uint32_t directory = static_cast<uint32_t>(zip.size());
  Le32(zip, 0x02014B50);
  Le16(zip, 20);  // made by: 2.0, MS-DOS
  Le16(zip, 20);
  Le16(zip, 0);
  Le16(zip, method);
  Le16(zip, dosTime);
  Le16(zip, dosDate);
  Le32(zip, crc);
  Le32(zip, static_cast<uint32_t>(body.size()));
  Le32(zip, static_cast<uint32_t>(data.size()));
  Le16(zip, static_cast<uint32_t>(name.size()));
  Le16(zip, 0);  // extra
  Le16(zip, 0);  // comment
  Le16(zip, 0);  // disk
  Le16(zip, 0);  // internal attributes
  Le32(zip, 0);  // external attributes
  Le32(zip, 0);  // local header offset
  zip.insert(zip.end(), name.begin(), name.end());
  // Measured before the end record is added. For a 10-character name and a 100-byte body, the
  // directory starts at 30 + 10 + 100 = 140 and is 46 + 10 = 56 bytes long.
  const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directory;
  // End of central directory.
  Le32(zip, 0x06054B50);
  Le16(zip, 0);
  Le16(zip, 0);
  Le16(zip, 1);
  Le16(zip, 1);
  Le32(zip, directorySize);
  Le32(zip, directory);
  Le16(zip, 0);
  return zip;
}

}  // namespace brindle::camsim
