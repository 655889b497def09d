/*
 * Fills the table of export pointers by expanding one lookup block per listed name, and stops at
 * the first name the library lacks.
 */
#include "support/HostLibrary.h"

#include <cstring>

namespace brindle::test {

bool BrindleApi::Load(std::string& error) {
  void* library = OpenHostLibrary(error);
  if (library == nullptr) return false;
// The return leaves Load itself: pointers resolved earlier stay set, later ones keep their value.
// memcpy carries the address over because void* does not convert implicitly to a function pointer.
#define BRINDLE_API_RESOLVE(name)                                   \
  {                                                                 \
    void* symbol = HostLibrarySymbol(library, #name);               \
    if (symbol == nullptr) {                                        \
      error = "not exported: " #name;                               \
      return false;                                                 \
    }                                                               \
    static_assert(sizeof(name) == sizeof(symbol), "pointer sizes"); \
    std::memcpy(&name, &symbol, sizeof(name));                      \
  }
  BRINDLE_EXPORTS(BRINDLE_API_RESOLVE)
  BRINDLE_EXT_EXPORTS(BRINDLE_API_RESOLVE)
#undef BRINDLE_API_RESOLVE
  return true;
}

}  // namespace brindle::test
