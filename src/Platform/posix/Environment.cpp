/*
 * Answers queries about the process's surroundings from environment variables, the dynamic loader,
 * /proc, INI files and the system clock. Text results leave through one bounded copy into the
 * caller's buffer, which ends them with a zero byte and yields the length without it. The
 * directory and module path queries check the room first and give 0 rather than a shortened path,
 * while the other text queries cut what does not fit. Apart from a per-thread cache of the last
 * converted second, no state is kept here, so each query reads its source afresh.
 */
#include "Platform/Environment.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Platform/FileSystem.h"

namespace brindle::platform {

namespace {

// Copies at most size - 1 bytes so that the terminator fits: "hello" into a 4-byte buffer becomes
// "hel" and gives 3. A null or zero-sized buffer is left alone and gives 0.
size_t CopyOut(const std::string& value, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Without WINDIR, configuration files live where Unix keeps them.
constexpr const char* kDefaultWindowsDirectory = "/etc/brindle";

}  // namespace

// The result tells whether the variable is set, not whether its value fitted; a null buffer
// therefore makes this a plain existence test.
bool GetEnv(const char* name, char* buffer, size_t size) {
  if (!name) return false;
  const char* value = std::getenv(name);
  if (!value) return false;
  CopyOut(value, buffer, size);
  return true;
}

// An existing value is overwritten; a null value removes the variable, whereas an empty string
// leaves it set but empty.
bool SetEnv(const char* name, const char* value) {
  if (!name) return false;
  return value ? setenv(name, value, 1) == 0 : unsetenv(name) == 0;
}

size_t WindowsDirectory(char* buffer, size_t size) {
  const char* value = std::getenv("WINDIR");
  const std::string dir = (value && *value) ? value : kDefaultWindowsDirectory;
  // The terminator counts too: "/etc/brindle" has 12 characters and needs a size of at least 13.
  if (!buffer || dir.size() + 1 > size) return 0;
  return CopyOut(dir, buffer, size);
}

bool AllUsersProfile(char* buffer, size_t size) {
  if (const char* v = std::getenv("ALLUSERSPROFILE")) {
    CopyOut(v, buffer, size);
    return true;
  }
  if (const char* v = std::getenv("XDG_CACHE_HOME"); v && *v) {
    CopyOut(v, buffer, size);
    return true;
  }
  if (const char* v = std::getenv("HOME"); v && *v) {
    CopyOut(std::string(v) + "/.cache", buffer, size);
    return true;
  }
  return false;
}

size_t ModulePath(const char* moduleName, char* buffer, size_t size) {
  if (!moduleName || !buffer || size == 0) return 0;
  // "Brindle.dll" is this library; on POSIX it is whatever file holds this code.
  if (strcasecmp(moduleName, "Brindle.dll") != 0) return 0;
  Dl_info info{};
  // The function's own address lies inside the module being looked for, so the loader can name the
  // file that holds it.
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname) return 0;
  char resolved[4096];
  const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  if (std::strlen(path) + 1 > size) return 0;
  return CopyOut(path, buffer, size);
}

size_t ProcessPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 0;
  // readlink writes no terminator, so the string is built from the returned length.
  return CopyOut(std::string(path, static_cast<size_t>(n)), buffer, size);
}

size_t GetPrivateProfileStr(const char* section, const char* key, const char* defaultValue, char* buffer,
                            size_t size, const char* iniPath) {
  const std::string fallback = defaultValue ? defaultValue : "";
  if (!section || !key || !iniPath || !*iniPath) return CopyOut(fallback, buffer, size);
  std::ifstream in(NativePath(iniPath));
  if (!in) return CopyOut(fallback, buffer, size);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[') {
      const auto close = t.find(']');
      // A header without its closing bracket still counts: "[Main" names the section "Main".
      const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    if (!inSection) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The first match in file order wins. A section that appears twice is searched in both places,
    // since a later header of the same name sets inSection again.
    if (strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0) continue;
    std::string value = Trim(t.substr(eq + 1));
    // Like Windows: one pair of surrounding quotes is removed.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return CopyOut(value, buffer, size);
  }
  return CopyOut(fallback, buffer, size);
}

LocalTime GetLocalTimeMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Local time changes its offset only at whole seconds, so the broken-down second is reused
  // within it (localtime_r takes a process-wide lock and walks the zone rules).
  thread_local time_t cachedSecond = -1;
  thread_local tm cached{};
  if (tv.tv_sec != cachedSecond) {
    const time_t seconds = tv.tv_sec;
    localtime_r(&seconds, &cached);
    cachedSecond = seconds;
  }
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The milliseconds
  // come from the fresh tv, not the cache: 345678 microseconds give 345.
  return LocalTime{cached.tm_year + 1900, cached.tm_mon + 1, cached.tm_mday, cached.tm_hour,
                   cached.tm_min,         cached.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

}  // namespace brindle::platform
