#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Platform/ClSerial.h"

namespace brindle::platform::clser {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<std::string> ClSerialDirectories() {
  std::vector<std::string> dirs;
  char buffer[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("CLSERIALPATH", buffer, sizeof buffer);
  if (n > 0 && n < sizeof buffer) dirs.emplace_back(buffer);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\cameralink", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key, "CLSERIALPATH", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && value[0]) {
      std::string dir = value;
      if (type == REG_EXPAND_SZ) {
        char expanded[MAX_PATH] = {};
        const DWORD e = ExpandEnvironmentStringsA(value, expanded, sizeof expanded);
        if (e > 0 && e <= sizeof expanded) dir = expanded;
      }
      const bool dup = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) { return Lower(d) == Lower(dir); });
      if (!dup) dirs.push_back(dir);
    }
    RegCloseKey(key);
  }
  return dirs;
}

std::vector<std::string> FindLibraries(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data{};
  HANDLE h = FindFirstFileA((dir + "\\clser*.dll").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(data.cFileName);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  for (std::string& n : names) n = dir + "\\" + n;
  return names;
}

void* LoadLibraryFile(const std::string& path, std::string& error) {
  // A missing dependency of a vendor library must not pop up a dialog in the host.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD err = GetLastError();
  SetErrorMode(old);
  if (!h) error = "LoadLibrary failed, error " + std::to_string(err);
  return reinterpret_cast<void*>(h);
}

void* FindSymbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name)) : nullptr;
}

}  // namespace brindle::platform::clser
