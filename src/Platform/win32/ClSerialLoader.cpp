// Camera Link serial libraries on Windows: clser*.dll in %CLSERIALPATH% (or the directory the
// registry names), loaded with LoadLibraryExW: paths are UTF-8 inside the library.
#include "Platform/ClSerialLoader.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Platform/Environment.h"
#include "Platform/win32/WideText.h"

namespace brindle::platform::clser {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string RegistryDirectory() {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  // RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value, expanded.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\cameralink", L"CLSERIALPATH", RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return "";
  return Utf8(value);
}

}  // namespace

std::string SearchDirectory() {
  char value[4 * MAX_PATH] = {};
  if (GetEnv("CLSERIALPATH", value, sizeof value) && value[0] != '\0') return value;
  return RegistryDirectory();
}

std::vector<std::string> LibraryFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (dir.empty()) return names;
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW(Wide((dir + "\\clser*.dll").c_str()).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Utf8(found.cFileName);
    // The pattern also matches 8.3 aliases and longer extensions ("clserx.dll.bak"): check again.
    const std::string lower = Lower(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (lower.size() <= 9 || lower.rfind("clser", 0) != 0 || lower.compare(lower.size() - 4, 4, ".dll") != 0) continue;
    names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return names;
}

std::string LibraryStem(const std::string& fileName) {
  return fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : fileName;
}

std::string LibraryPath(const std::string& dir, const std::string& stem) { return dir + "\\" + stem + ".dll"; }

bool SameStem(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

void* LoadLibraryFile(const std::string& path, std::string& error) {
  // No error dialog for a broken file; the library's own dependencies are looked up beside it.
  const UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The altered search order needs a full path.
  const std::wstring wide = Wide(path.c_str());
  wchar_t full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
  HMODULE lib = LoadLibraryExW(n > 0 && n < MAX_PATH ? full : wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD err = GetLastError();
  SetErrorMode(old);
  if (!lib) error = "LoadLibrary failed with error " + std::to_string(err);
  return reinterpret_cast<void*>(lib);
}

void* FindFunction(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace brindle::platform::clser
