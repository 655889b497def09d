// Camera Link serial libraries on Windows: clser*.dll in %CLSERIALPATH% (or the directory the
// registry names), loaded with LoadLibraryA.
#include "Platform/ClSerialLoader.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

namespace brindle::platform::clser {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string RegistryDirectory() {
  char value[MAX_PATH] = {};
  DWORD size = sizeof value - 1;
  // RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value, expanded.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\cameralink", "CLSERIALPATH", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return "";
  return value;
}

}  // namespace

std::string SearchDirectory() {
  char value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("CLSERIALPATH", value, sizeof value);
  if (n > 0 && n < sizeof value) return value;
  return RegistryDirectory();
}

std::vector<std::string> LibraryFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (dir.empty()) return names;
  WIN32_FIND_DATAA found{};
  HANDLE h = FindFirstFileA((dir + "\\clser*.dll").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    // The pattern also matches 8.3 aliases and longer extensions ("clserx.dll.bak"): check again.
    const std::string lower = Lower(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (lower.size() <= 9 || lower.rfind("clser", 0) != 0 || lower.compare(lower.size() - 4, 4, ".dll") != 0) continue;
    names.push_back(name);
  } while (FindNextFileA(h, &found));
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
  char full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  const std::string use = n > 0 && n < sizeof full ? std::string(full) : path;
  HMODULE lib = LoadLibraryExA(use.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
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
