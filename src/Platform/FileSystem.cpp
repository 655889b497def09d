// The parts of the file layer that are the same on every OS (C runtime only).
#include "Platform/FileSystem.h"

#include <cstdio>

namespace brindle::platform {

int64_t FileSize(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end;
}

}  // namespace brindle::platform
