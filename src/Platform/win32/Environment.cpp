/*
 * Gives the library environment variables, well-known paths, ini values and local time through
 * wide Win32 calls, with texts converted from and to UTF-8 at this border. The path functions go
 * through Whole, which yields a complete text or an empty one, never a cut path. They return a
 * length, with 0 for failure, while GetEnv and SetEnv return success.
 */
#include "Platform/Environment.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "Platform/win32/WideText.h"

namespace brindle::platform {

// Texts are UTF-8 inside the library: every call below is the wide one.
bool GetEnv(const char* name, char* buffer, size_t size) {
  if (!name) return false;
  // Windows limits a variable to 32767 characters; one more holds the terminator.
  std::wstring value(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(Wide(name).c_str(), &value[0], 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (n >= 32768) return false;
  // Without a buffer the call only tells whether the variable exists.
  if (buffer && size > 0) CopyUtf8(Utf8(value.c_str(), static_cast<int>(n)), buffer, size);
  return true;
}

bool SetEnv(const char* name, const char* value) {
  if (!name) return false;
  // A null value removes the variable; "" is passed on as an empty text.
  return SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(value).c_str() : nullptr) != 0;
}

namespace {
// A UTF-8 text that must fit whole: its length, or 0 (and "") when it does not.
size_t Whole(const std::string& text, char* buffer, size_t size) {
  // The terminator needs a byte too: 10 bytes do not fit a size of 10. Callers make sure that
  // buffer is not null and size is at least 1.
  if (text.empty() || text.size() >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return CopyUtf8(text, buffer, size);
}
}  // namespace

size_t WindowsDirectory(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  wchar_t wide[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(wide, MAX_PATH + 1);
  return Whole(n > 0 && n <= MAX_PATH ? Utf8(wide, static_cast<int>(n)) : std::string(), buffer, size);
}

bool AllUsersProfile(char* buffer, size_t size) { return GetEnv("ALLUSERSPROFILE", buffer, size); }

namespace {
size_t ModuleFile(HMODULE module, char* buffer, size_t size) {
  std::wstring wide(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, &wide[0], 32768);
  // A path that was cut returns the full buffer size, 32768, and so counts as failure.
  return Whole(n > 0 && n < 32768 ? Utf8(wide.c_str(), static_cast<int>(n)) : std::string(), buffer, size);
}
}  // namespace

size_t ModulePath(const char* moduleName, char* buffer, size_t size) {
  if (!moduleName || !buffer || size == 0) return 0;
  // Finds only a module already loaded and takes no reference to it.
  HMODULE module = GetModuleHandleW(Wide(moduleName).c_str());
  if (!module) return 0;
  return ModuleFile(module, buffer, size);
}

size_t ProcessPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  return ModuleFile(nullptr, buffer, size);
}

size_t GetPrivateProfileStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                            size_t size, const char* iniPath) {
  if (!buffer || size == 0) return 0;
  std::wstring value(size, L'\0');
  const std::wstring wideSection = Wide(section), wideKey = Wide(key);
  // Null must stay null here: Windows then lists the section names, or the section's keys.
  const DWORD n = GetPrivateProfileStringW(section ? wideSection.c_str() : nullptr, key ? wideKey.c_str() : nullptr,
                                           Wide(defaultValue ? defaultValue : "").c_str(), &value[0],
                                           static_cast<DWORD>(size), Wide(iniPath).c_str());
  return CopyUtf8(Utf8(value.c_str(), static_cast<int>(n)), buffer, size);
}

LocalTime GetLocalTimeMs() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace brindle::platform
