// The parts of the file layer that are the same on every OS (C runtime only).
#include "Platform/FileSystem.h"

#include <cstdio>
#include <cstring>

#include "Platform/FileMode.h"

namespace brindle::platform {

FileMode ParseFileMode(const char* mode) {
  FileMode m;
  if (!mode || !*mode || !std::strchr("rwa", mode[0])) return m;
  m.valid = true;
  const bool plus = std::strchr(mode, '+') != nullptr;
  m.read = mode[0] == 'r' || plus;
  m.write = mode[0] != 'r' || plus;
  m.create = mode[0] != 'r';
  m.truncate = mode[0] == 'w';
  m.append = mode[0] == 'a';
  m.exclusive = m.create && std::strchr(mode, 'x') != nullptr;
  m.binary = std::strchr(mode, 'b') != nullptr;
  for (const char* c = mode; *c; ++c)
    if (*c != 'x') m.runtimeMode.push_back(*c);
  return m;
}

int64_t FileSize(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end;
}

}  // namespace brindle::platform
