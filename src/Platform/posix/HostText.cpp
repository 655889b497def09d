/*
 * Takes a path from the host, as bytes or as wide text, into a std::string; both functions answer
 * a null argument with false and write *path only on success.
 */
#include "Platform/HostText.h"

#include <cstdint>

namespace brindle::platform {

bool PathFromHost(const char* hostPath, std::string* path) {
  if (hostPath == nullptr || path == nullptr) return false;
  *path = hostPath;  // the file system takes the bytes as they are
  return true;
}

bool PathFromWide(const wchar_t* widePath, std::string* path) {
  if (widePath == nullptr || path == nullptr) return false;
  std::string out;
  for (const wchar_t* p = widePath; *p != L'\0'; ++p) {
    const uint32_t c = static_cast<uint32_t>(*p);  // one code point per wchar_t (UTF-32)
    // Surrogates and values past the last code point have no UTF-8 form. A negative wchar_t, cast
    // to unsigned, is refused here too.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC: 0x20AC >> 12 is 2, giving E2; the next two six-bit groups give 82 and AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  *path = std::move(out);
  return true;
}

}  // namespace brindle::platform
