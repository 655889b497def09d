// Ini reading: any file content gives, for any section and key, a zero-terminated value that fits
// the caller's buffer, or the default.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Environment.h"
#include "support/FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes name the buffer size; the rest is the file.
  if (size < 1) return 0;
  const size_t bufferSize = 1 + data[0] % 40;
  const std::string path = fuzz::WriteScratch("ini", data + 1, size - 1);
  struct Query {
    const char* section;
    const char* key;
  };
  const Query queries[] = {{"LogServer", "LogLevel"}, {"LogServer", "FileNum"}, {"a", "b"}, {"", ""}};
  for (const Query& q : queries) {
    char buffer[64];
    std::memset(buffer, 0x5A, sizeof(buffer));
    const size_t n =
        brindle::platform::GetPrivateProfileStr(q.section, q.key, "dflt", buffer, bufferSize, path.c_str());
    if (n >= bufferSize || buffer[n] != '\0') std::abort();
    if (static_cast<unsigned char>(buffer[bufferSize]) != 0x5A) std::abort();  // nothing past the buffer
  }
  return 0;
}
