/*
 * Finds the module that contains this very function and reduces its path to a lower-case name
 * without directory or extension, so "C:\x\ClSerCamSim.dll" gives "clsercamsim".
 */
#include "LibraryName.h"

#include <windows.h>

namespace brindle::clsercamsim {

std::string LibraryStem() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&LibraryStem), &module))
    return "";
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  // A length equal to the buffer size means the path was cut off.
  if (n == 0 || n >= sizeof path) return "";
  std::string name(path, n);
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find('.');
  name = name.substr(0, dot);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace brindle::clsercamsim
