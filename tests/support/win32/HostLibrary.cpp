/*
 * Loads Brindle.dll through the system's DLL search and resolves its exports by name.
 */
#include <windows.h>

#include <cstring>

#include "support/HostLibrary.h"

namespace brindle::test {

void* OpenHostLibrary(std::string& error) {
  HMODULE library = LoadLibraryA("Brindle.dll");
  if (library == nullptr) error = "LoadLibraryA(Brindle.dll) failed: " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* HostLibrarySymbol(void* library, const char* name) {
  FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(library), name);
  void* symbol = nullptr;
  static_assert(sizeof(proc) == sizeof(symbol), "pointer sizes");
  // Copying the bytes avoids a cast from function pointer to object pointer; the static_assert
  // makes sure that the sizes match.
  std::memcpy(&symbol, &proc, sizeof(symbol));
  return symbol;
}

}  // namespace brindle::test
