// Facts about the process and its machine that the library reads from the operating system. On
// Windows these are the Win32 calls of the same meaning; on POSIX our own equivalents (see README).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::platform {

// Copies the variable into buffer (zero-terminated, cut to size). False when the variable is
// unset; the buffer is then left as it was.
bool GetEnv(const char* name, char* buffer, size_t size);
bool SetEnv(const char* name, const char* value);  // value null: unset
// The Windows directory (GetWindowsDirectoryA). POSIX: $WINDIR when set, else "/etc/brindle".
// Returns the length written, 0 when it cannot be read or does not fit.
size_t WindowsDirectory(char* buffer, size_t size);
// The shared application-data directory (%ALLUSERSPROFILE%). POSIX: $ALLUSERSPROFILE when set,
// else $XDG_CACHE_HOME, else $HOME/.cache. False when none is known.
bool AllUsersProfile(char* buffer, size_t size);

// Full path of the loaded module whose file name is moduleName ("Brindle.dll" names this library on
// both OSes). Returns the length written, 0 when not loaded.
size_t ModulePath(const char* moduleName, char* buffer, size_t size);
// Full path of the host executable; 0 when unknown.
size_t ProcessPath(char* buffer, size_t size);

// GetPrivateProfileStringA: the value of key in [section] of an ini file, cut to size - 1
// characters; the default when the file, section or key is absent. Returns the length copied.
size_t GetPrivateProfileStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                            size_t size, const char* iniPath);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTimeMs();

}  // namespace brindle::platform
