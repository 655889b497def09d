/*
 * Converts text between UTF-8, UTF-16 and the system's ANSI code page. The conversions call Win32
 * twice, first to measure and then to fill. Wide and Utf8 answer a failure with an empty string,
 * while the PathFrom functions return false and leave the output untouched.
 */
#include "Platform/HostText.h"

#include "Platform/win32/WideText.h"

namespace brindle::platform {

std::wstring Wide(const char* utf8) {
  if (utf8 == nullptr || *utf8 == '\0') return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &out[0], n);
  // The length -1 makes the count include the zero: "ab" gives n = 3 and is cut back to 2.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Utf8(const wchar_t* wide, int n) {
  if (wide == nullptr || n == 0) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, n, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, n, &out[0], bytes, nullptr, nullptr);
  if (n < 0) out.resize(static_cast<size_t>(bytes - 1));  // the zero came along
  return out;
}

// For "aé" (3 bytes) and size 3, n starts at 2, inside the é, and steps back to 1, so only "a" is
// copied.
size_t CopyUtf8(const std::string& utf8, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t n = utf8.size() < size - 1 ? utf8.size() : size - 1;
  if (n < utf8.size()) {
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;  // not inside a character
  }
  utf8.copy(buffer, n);
  buffer[n] = '\0';
  return n;
}

bool PathFromHost(const char* hostPath, std::string* path) {
  if (hostPath == nullptr || path == nullptr) return false;
  if (*hostPath == '\0') {
    path->clear();
    return true;
  }
  // The strict flag makes undecodable bytes fail here instead of turning into another path.
  const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, hostPath, -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, hostPath, -1, &wide[0], n);
  *path = Utf8(wide.c_str());
  return true;
}

bool PathFromWide(const wchar_t* widePath, std::string* path) {
  if (widePath == nullptr || path == nullptr) return false;
  if (*widePath == L'\0') {
    path->clear();
    return true;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, widePath, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;  // an unpaired surrogate
  *path = Utf8(widePath);
  return true;
}

}  // namespace brindle::platform
