/*
 * Builds a ZIP archive in memory as one string. Add copies an entry and computes its checksum;
 * Bytes writes each entry's local header and data while collecting the matching central directory
 * records in a second string. That directory goes after the last entry, and the end record that
 * locates it closes the archive. Bytes changes no entry, so it can be called again after further
 * adds.
 */
#include "ZipArchive.h"

#include <array>
#include <stdexcept>

namespace brindle::cli {

namespace {

// ZIP numbers are little-endian: 0x0800 is written as 00 08.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// 1980-01-01 00:00: the entries carry no time of their own (README.txt in the bundle has it).
constexpr uint32_t kDosTime = 0;
// Year since 1980 from bit 9, month from bit 5, then the day. Month and day count from 1, so this
// is 33, not 0.
constexpr uint32_t kDosDate = (0u << 9) | (1u << 5) | 1u;

}  // namespace

uint32_t Crc32(const std::string& bytes) {
  // Built once, on the first call; each entry is the effect of one byte value on the remainder.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void ZipArchive::Add(const std::string& name, const std::string& bytes) {
  // Sizes have 32 bits in the headers and the entry count 16, so larger input is refused before
  // anything is stored.
  if (bytes.size() >= 0xFFFFFFFFu || m_entries.size() >= 0xFFFF) throw std::length_error("too large for a ZIP archive");
  m_entries.push_back(Entry{name, bytes, Crc32(bytes)});
}

std::string ZipArchive::Bytes() const {
  std::string out, central;
  for (const Entry& e : m_entries) {
    // Taken before the header is written: the central record must point at the header's first
    // byte, 0 for the first entry.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t size = static_cast<uint32_t>(e.bytes.size());
    // Local header: signature, version 1.0, flags (bit 11: UTF-8 names), stored, time, date, CRC,
    // sizes, name length, no extra field.
    Put32(out, 0x04034B50u);
    Put16(out, 10);
    Put16(out, 0x0800);
    Put16(out, 0);
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, e.crc);
    // Compressed and uncompressed size, equal because the data is stored as it is.
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.bytes;
    Put32(central, 0x02014B50u);
    Put16(central, 10);
    Put16(central, 10);
    Put16(central, 0x0800);
    Put16(central, 0);
    Put16(central, kDosTime);
    Put16(central, kDosDate);
    Put32(central, e.crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += e.name;
    // Checked after each entry, so the next offset, or the directory's position, still fits 32
    // bits.
    if (out.size() >= 0xFFFFFFFFu) throw std::length_error("too large for a ZIP archive");
  }
  const uint32_t centralAt = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50u);
  Put16(out, 0);
  Put16(out, 0);
  // Entries on this disk, then in total.
  Put16(out, static_cast<uint32_t>(m_entries.size()));
  Put16(out, static_cast<uint32_t>(m_entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralAt);
  Put16(out, 0);
  return out;
}

}  // namespace brindle::cli
