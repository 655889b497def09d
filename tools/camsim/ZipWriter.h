// Writes a ZIP archive of one file, the form in which a camera offers a zipped description: local
// header, data (deflated with zlib, or stored), central directory, end record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::camsim {

std::vector<uint8_t> MakeZip(const std::string& name, const std::vector<uint8_t>& data, bool deflate = true);

}  // namespace brindle::camsim
