/*
 * Converts a name and a value from UTF-8 to UTF-16 and sets them as an environment variable
 * through Win32.
 */
#include "support/WideEnv.h"

#include <windows.h>

namespace brindle::test {

bool SetEnvUtf8(const char* name, const std::string& utf8Value) {
  // The first call measures and the second fills; a length of -1 makes the count include the
  // terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8Value.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8Value.c_str(), -1, &wide[0], n);
  const int k = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
  std::wstring wideName(static_cast<size_t>(k > 0 ? k : 1), L'\0');
  if (k > 0) MultiByteToWideChar(CP_UTF8, 0, name, -1, &wideName[0], k);
  return SetEnvironmentVariableW(wideName.c_str(), wide.c_str()) != 0;
}

}  // namespace brindle::test
