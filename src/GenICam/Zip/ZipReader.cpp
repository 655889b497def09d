/*
 * Gets the contents of a one-file ZIP archive held in memory. ExtractSingleFile lets ReadEntry
 * find and vet the entry, then copies or inflates the data and compares checksums. ReadEntry works
 * from the back of the archive and takes the central directory as the authority: sizes and CRC
 * come from there, and the local header only has to agree and to show where the data starts. Each
 * structure is checked to lie within bounds before its fields are read. Failures go through
 * Refuse, which writes through error, so error must not be null.
 */
#include "GenICam/Zip/ZipReader.h"

#include "GenICam/Zip/Crc32.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace brindle::zip {

namespace {

// Little-endian fields, the archive's byte order.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, as a promoted int would put the top byte into
// the sign bit. The bytes 50 4B 03 04 give 0x04034B50.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
// Sizes of the fixed parts only: names, extra fields and comments follow them and are bounded
// separately.
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr uint16_t kFlagEncrypted = 1u << 0;
constexpr uint16_t kFlagStrongEncryption = 1u << 6;
constexpr uint16_t kFlagMaskedDirectory = 1u << 13;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// Returns false so that a check can set the message and leave in one statement.
bool Refuse(std::string* error, const std::string& why) {
  *error = "ZIP archive: " + why;
  return false;
}

const char* MethodName(uint16_t method) {
  switch (method) {
    case 1: return "shrunk";
    case 6: return "imploded";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 99: return "AES-encrypted";
    default: return "unknown";
  }
}

// The name as it may appear in a message: printable ASCII, at most 64 characters.
std::string PrintableName(const std::string& name) {
  std::string out;
  // Bytes of 0x80 and above become '?' whether char is signed or not. A name of 70 characters
  // gives 64 and the dots.
  for (char c : name.substr(0, 64)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return name.size() > 64 ? out + "..." : out;
}

// Keeps a name from leading out of a folder if a caller uses it as one: "a/b.xml", "C:x" and ".."
// are refused. The cast lets bytes above 0x7F pass where char is signed.
bool PlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

bool LooksLikeZip(const void* data, size_t size) {
  return size >= 4 && Le32(static_cast<const uint8_t*>(data)) == kLocalSignature;
}

// Fills *entry only after the last check, so a refused archive leaves it as it was.
bool ReadEntry(const uint8_t* data, size_t size, Entry* entry, std::string* error) {
  if (size < kEndSize) return Refuse(error, std::to_string(size) + " bytes are too few for an archive");
  // The end record is the last one whose comment fits; a camera may pad its file region after it.
  const size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  size_t end = SIZE_MAX;
  // Starts one above the last possible position because pos-- lowers it before the body runs; this
  // also lets an unsigned pos reach 0. For 100000 bytes the search runs from 99978 down to 34443.
  for (size_t pos = size - kEndSize + 1; pos-- > lowest;) {
    if (Le32(data + pos) == kEndSignature && pos + kEndSize + Le16(data + pos + 20) <= size) {
      end = pos;
      break;
    }
  }
  if (end == SIZE_MAX) return Refuse(error, "no end-of-central-directory record (not a ZIP archive, or cut short)");
  const uint8_t* e = data + end;
  const uint16_t disk = Le16(e + 4), directoryDisk = Le16(e + 6);
  const uint16_t onDisk = Le16(e + 8), total = Le16(e + 10);
  const uint32_t directorySize = Le32(e + 12), directoryOffset = Le32(e + 16);
  // All-ones fields are the ZIP64 markers, so they are tested before the count could be reported
  // as 65535 files.
  if (total == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
    return Refuse(error, "ZIP64 archives are not read");
  if (disk != 0 || directoryDisk != 0 || onDisk != total) return Refuse(error, "split (multi-part) archives are not read");
  if (total == 0) return Refuse(error, "the archive holds no file");
  if (total != 1)
    return Refuse(error, "the archive holds " + std::to_string(total) + " files; a description archive holds one");
  // The sum is taken in 64 bits so it cannot wrap, and the minimum size makes the fixed fields of
  // the entry readable below.
  if (static_cast<uint64_t>(directoryOffset) + directorySize > end || directorySize < kCentralSize)
    return Refuse(error, "the central directory lies outside the archive");

  const uint8_t* c = data + directoryOffset;
  if (Le32(c) != kCentralSignature) return Refuse(error, "no central-directory entry where the end record points");
  const uint16_t flags = Le16(c + 8);
  const uint16_t method = Le16(c + 10);
  const uint32_t crc = Le32(c + 16);
  const uint32_t compressedSize = Le32(c + 20), fileSize = Le32(c + 24);
  const uint16_t nameLength = Le16(c + 28), extraLength = Le16(c + 30), commentLength = Le16(c + 32);
  const uint32_t localOffset = Le32(c + 42);
  // Three 16-bit lengths add up to at most 196651 with the fixed part, so this sum cannot
  // overflow.
  if (kCentralSize + nameLength + extraLength + commentLength > directorySize)
    return Refuse(error, "the central-directory entry runs past the directory");
  const std::string name(reinterpret_cast<const char*>(c + kCentralSize), nameLength);
  if (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagMaskedDirectory))
    return Refuse(error, "\"" + PrintableName(name) + "\" is encrypted; encrypted archives are not read");
  if (method != kStored && method != kDeflated)
    return Refuse(error, "\"" + PrintableName(name) + "\" is compressed with method " + std::to_string(method) + " (" +
                             MethodName(method) + "); only stored and deflated files are read");
  if (compressedSize == 0xFFFFFFFFu || fileSize == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu)
    return Refuse(error, "ZIP64 archives are not read");
  if (!PlainFileName(name))
    return Refuse(error, "the file name \"" + PrintableName(name) + "\" is not a plain file name (no folders, no paths)");
  // Tested before ExtractSingleFile allocates this many bytes; the limit also makes the size fit
  // zlib's uInt.
  if (fileSize > kMaxInflatedSize)
    return Refuse(error, "\"" + PrintableName(name) + "\" inflates to " + std::to_string(fileSize) + " bytes, more than the " +
                             std::to_string(kMaxInflatedSize) + " accepted");
  // With 400 compressed bytes the limit is 80000, so a declared 100000 is refused, while 60000
  // passes as it is below kRatioFloor.
  if (fileSize > kRatioFloor && fileSize > kMaxRatio * compressedSize)
    return Refuse(error, "\"" + PrintableName(name) + "\" inflates " + std::to_string(compressedSize) + " bytes to " +
                             std::to_string(fileSize) + ", a ratio over " + std::to_string(kMaxRatio) +
                             ":1 that only a zip bomb has");
  // ExtractSingleFile copies the inflated size, but the bounds check below uses the compressed
  // size; equality makes that check cover the copy.
  if (method == kStored && compressedSize != fileSize)
    return Refuse(error, "\"" + PrintableName(name) + "\" is stored, but its two sizes differ");

  if (static_cast<uint64_t>(localOffset) + kLocalSize > directoryOffset)
    return Refuse(error, "the local header lies outside the archive");
  const uint8_t* l = data + localOffset;
  if (Le32(l) != kLocalSignature) return Refuse(error, "no local header where the central directory points");
  const uint16_t localNameLength = Le16(l + 26), localExtraLength = Le16(l + 28);
  // Of the flags only the encryption bit has to agree. The local sizes and CRC are not compared,
  // since a writer that streams may leave them zero and put them after the data.
  if (Le16(l + 8) != method || ((Le16(l + 6) ^ flags) & kFlagEncrypted) || localNameLength != nameLength ||
      localOffset + kLocalSize + localNameLength > directoryOffset ||
      std::memcmp(l + kLocalSize, c + kCentralSize, nameLength) != 0)
    return Refuse(error, "the local header of \"" + PrintableName(name) + "\" does not match the central directory");
  // Uses the local extra length, which may differ from the central one. A header at 0 with a
  // 10-byte name and 4 extra bytes puts the data at 44.
  const uint64_t dataOffset = static_cast<uint64_t>(localOffset) + kLocalSize + localNameLength + localExtraLength;
  if (dataOffset + compressedSize > directoryOffset)
    return Refuse(error, "the data of \"" + PrintableName(name) + "\" runs past the central directory (cut short?)");

  entry->name = name;
  entry->method = method;
  entry->crc32 = crc;
  entry->compressedSize = compressedSize;
  entry->size = fileSize;
  entry->dataOffset = dataOffset;
  return true;
}

// Works in a local buffer and hands it over at the very end, which keeps *out empty on failure.
// *name is set as soon as the entry is accepted and stays set if the data then proves damaged.
bool ExtractSingleFile(const uint8_t* data, size_t size, std::string* out, std::string* error, std::string* name) {
  out->clear();
  Entry entry;
  if (!ReadEntry(data, size, &entry, error)) return false;
  if (name) *name = entry.name;
  const uint8_t* in = data + entry.dataOffset;
  std::string bytes(static_cast<size_t>(entry.size), '\0');
  uint8_t* const begin = reinterpret_cast<uint8_t*>(bytes.empty() ? nullptr : &bytes[0]);
  uint32_t crc = 0;
  if (entry.method == kStored) {
    if (!bytes.empty()) std::memcpy(begin, in, bytes.size());
    crc = Crc32(begin, bytes.size());
  } else {
    z_stream z{};
    // Negative window bits select raw deflate: ZIP data has no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Refuse(error, "zlib could not be set up");
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(entry.compressedSize);
    z.next_out = begin;
    // The room is exactly the declared size, so a stream that lies about it stops here instead of
    // growing the buffer.
    z.avail_out = static_cast<uInt>(bytes.size());
    const int rc = inflate(&z, Z_FINISH);
    crc = Crc32(begin, static_cast<size_t>(z.next_out - begin));
    // Everything needed later is taken out of z first, so the returns below need not release
    // zlib's state.
    const uint64_t produced = z.total_out;
    const uInt unread = z.avail_in;
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
      return Refuse(error, "the deflated data of \"" + PrintableName(entry.name) + "\" is damaged (zlib: " +
                               (message.empty() ? std::to_string(rc) : message) + ")");
    // Without a stream end, a full buffer means there was more to come; otherwise the input ran
    // out.
    if (rc != Z_STREAM_END) {
      if (produced == entry.size)
        return Refuse(error, "\"" + PrintableName(entry.name) + "\" inflates to more than the " + std::to_string(entry.size) +
                                 " bytes its header says");
      return Refuse(error, "the deflated data of \"" + PrintableName(entry.name) + "\" ends early (cut short)");
    }
    // The stream ended properly but may still have produced too little, or left input unread, for
    // instance 90 bytes where 100 were declared.
    if (produced != entry.size || unread != 0)
      return Refuse(error, "\"" + PrintableName(entry.name) + "\" inflates to " + std::to_string(produced) + " bytes from " +
                               std::to_string(entry.compressedSize - unread) + ", not the " + std::to_string(entry.size) +
                               " from " + std::to_string(entry.compressedSize) + " its header says");
  }
  if (crc != entry.crc32) {
    char text[96];
    std::snprintf(text, sizeof text, "CRC-32 0x%08X, not the 0x%08X its header says", crc, entry.crc32);
    return Refuse(error, "\"" + PrintableName(entry.name) + "\" has " + text + " (damaged)");
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace brindle::zip
