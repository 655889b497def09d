// SHA-1, the digest a GenCP manifest table carries next to each file: the virtual camera computes
// it, device control checks a cached description against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::genicam {

void Sha1(const uint8_t* data, size_t size, uint8_t digest[20]);

}  // namespace brindle::genicam
