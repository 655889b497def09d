// SHA-1, for the digest the manifest table carries next to each file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::camsim {

void Sha1(const uint8_t* data, size_t size, uint8_t digest[20]);

}  // namespace brindle::camsim
