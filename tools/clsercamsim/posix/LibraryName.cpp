/*
 * Asks the loader which file holds this very function, then cuts the path down:
 * "/opt/libclsercamsim.so.1" becomes "clsercamsim", as everything from the first dot is dropped.
 */
#include "LibraryName.h"

#include <dlfcn.h>

namespace brindle::clsercamsim {

std::string LibraryStem() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryStem), &info) == 0 || info.dli_fname == nullptr) return "";
  std::string name = info.dli_fname;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.rfind("lib", 0) == 0) name = name.substr(3);
  const size_t dot = name.find('.');
  return name.substr(0, dot);
}

}  // namespace brindle::clsercamsim
