/*
 * Loads libBrindle.so from the running program's own directory and looks up its symbols by name.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "support/HostLibrary.h"

namespace brindle::test {

void* OpenHostLibrary(std::string& error) {
  // The library sits next to the test program.
  char self[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = "cannot find this program's directory";
    return nullptr;
  }
  std::string path(self, static_cast<size_t>(n));
  // "/b/test" becomes "/b/libBrindle.so"; the + 1 keeps the slash.
  path = path.substr(0, path.rfind('/') + 1) + "libBrindle.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = std::string("dlopen: ") + dlerror();
  return library;
}

void* HostLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace brindle::test
