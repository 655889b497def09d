// A ZIP archive written in one go: stored entries (no compression), CRC-32 checked, readable by
// every unzip tool. For the support bundle, whose few files are small next to a camera link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::cli {

class ZipArchive {
 public:
  // name: a relative path with '/' separators.
  void Add(const std::string& name, const std::string& bytes);
  size_t Count() const { return m_entries.size(); }
  // The archive's bytes.
  std::string Bytes() const;

 private:
  struct Entry {
    std::string name;
    std::string bytes;
    uint32_t crc;
  };
  std::vector<Entry> m_entries;
};

uint32_t Crc32(const std::string& bytes);

}  // namespace brindle::cli
