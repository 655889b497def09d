// The parts of the file layer that are the same on every OS (C runtime only).
#include "Platform/FileSystem.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/FileMode.h"

namespace brindle::platform {

// Splits the mode text into flags; a null, empty or unknown first letter leaves valid false. For
// example "w+x" sets read, write, create, truncate and exclusive, and runtimeMode becomes "w+".
// With "rx" the x is dropped too, but exclusive stays false because r creates nothing.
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

FILE* CreateFileBeside(const char* target, std::string* tempPath) {
  if (!target || !*target || !tempPath) return nullptr;
  // A name taken (a file planted under a guessed name) is passed over, never opened.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Eight bytes give 16 hex digits. Each snprintf writes two digits and a terminator, which the
    // next round overwrites, so hex needs 17 characters.
    unsigned char random[8];
    if (!RandomBytes(random, sizeof random)) return nullptr;
    char hex[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(hex + 2 * i, 3, "%02x", random[i]);
    const std::string name = std::string(target) + "." + hex + ".part";
    OpenError why = OpenError::kNone;
    if (FILE* file = OpenFile(name.c_str(), "wbx", true, &why)) {
      *tempPath = name;
      return file;
    }
    // Only a taken name is worth another random one; any other failure, such as a missing folder,
    // would repeat, so it ends the attempts.
    if (why != OpenError::kExists && why != OpenError::kLink) return nullptr;
  }
  return nullptr;
}

int64_t FileSize(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  // Puts the caller's position back even when the second ftell failed; end is then -1, which is
  // also the failure result.
  std::fseek(file, here, SEEK_SET);
  return end;
}

}  // namespace brindle::platform
