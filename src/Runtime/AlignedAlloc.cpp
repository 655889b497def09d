/*
 * Over-allocates with malloc and keeps the raw pointer in the eight bytes before the aligned
 * block, where the release reads it back.
 */
#include <cstdlib>
#include <cstring>

#include "Runtime/Runtime.h"

namespace brindle::rt {

void* AlignedAlloc(size_t size, size_t alignment) {
  if ((alignment & (alignment - 1)) != 0) return nullptr;  // 0 counts as a power of two
  const size_t a = alignment < 8 ? 8 : alignment;
  if (size > SIZE_MAX - a - 8) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + a + 8));
  if (raw == nullptr) return nullptr;
  std::memset(raw, 0, a + 8);
  uintptr_t user = reinterpret_cast<uintptr_t>(raw) + 8;
  // Raw 0x1000 with a = 32 gives 0x1008, moved up 24 to 0x1020; the shift stays below a, so size
  // bytes still fit.
  if (user % a != 0) user += a - user % a;
  void* rawPtr = raw;
  std::memcpy(reinterpret_cast<void*>(user - 8), &rawPtr, sizeof(rawPtr));
  return reinterpret_cast<void*>(user);
}

void AlignedFree(void* block) {
  if (block == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - 8, sizeof(raw));
  std::free(raw);
}

}  // namespace brindle::rt
