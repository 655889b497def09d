// The C runtime's fopen mode text, taken apart once for the OS implementations of OpenFile.
#pragma once

#include <string>

namespace brindle::platform {

struct FileMode {
  bool valid = false;  // starts with r, w or a
  bool read = false;
  bool write = false;
  bool create = false;     // w, a: made when absent
  bool truncate = false;   // w: emptied, once the opened file is known to be a regular file
  bool append = false;     // a
  bool exclusive = false;  // x with w or a: the name must be free
  bool binary = false;     // b
  std::string runtimeMode;  // for fdopen: the text without x
};

FileMode ParseFileMode(const char* mode);

}  // namespace brindle::platform
