#include "Platform/Environment.h"

#include <windows.h>

#include <cstring>

namespace brindle::platform {

bool GetEnv(const char* name, char* buffer, size_t size) {
  if (!name) return false;
  char value[32768];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (n >= sizeof value) return false;
  if (buffer && size > 0) {
    const size_t len = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, value, len);
    buffer[len] = '\0';
  }
  return true;
}

bool SetEnv(const char* name, const char* value) {
  if (!name) return false;
  return SetEnvironmentVariableA(name, value) != 0;
}

size_t WindowsDirectory(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const UINT n = GetWindowsDirectoryA(buffer, static_cast<UINT>(size));
  if (n == 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

bool AllUsersProfile(char* buffer, size_t size) { return GetEnv("ALLUSERSPROFILE", buffer, size); }

size_t ModulePath(const char* moduleName, char* buffer, size_t size) {
  if (!moduleName || !buffer || size == 0) return 0;
  HMODULE module = GetModuleHandleA(moduleName);
  if (!module) return 0;
  const DWORD n = GetModuleFileNameA(module, buffer, static_cast<DWORD>(size));
  if (n == 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

size_t ProcessPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const DWORD n = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
  if (n == 0 || n >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return n;
}

size_t GetPrivateProfileStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                            size_t size, const char* iniPath) {
  if (!buffer || size == 0) return 0;
  return GetPrivateProfileStringA(section, key, defaultValue ? defaultValue : "", buffer, static_cast<DWORD>(size),
                                  iniPath);
}

LocalTime GetLocalTimeMs() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace brindle::platform
