// UTF-8 (the library's texts) to and from UTF-16 (the wide calls of Win32), for the win32 files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace brindle::platform {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD (a name that then matches no file).
std::wstring Wide(const char* utf8);
// UTF-16 (n units, or up to the zero when n is -1) to UTF-8.
std::string Utf8(const wchar_t* wide, int n = -1);
// Copies utf8 into buffer, cut to size - 1 bytes at a character boundary, zero-terminated; the length.
size_t CopyUtf8(const std::string& utf8, char* buffer, size_t size);

}  // namespace brindle::platform
