#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/ClSerial.h"

namespace brindle::platform::clser {

std::vector<std::string> ClSerialDirectories() {
  std::vector<std::string> dirs;
  const char* value = std::getenv("CLSERIALPATH");
  if (value && *value) dirs.emplace_back(value);
  return dirs;
}

std::vector<std::string> FindLibraries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("libclser", 0) == 0 && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = dir + "/" + n;
  return names;
}

void* LoadLibraryFile(const std::string& path, std::string& error) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
  }
  return h;
}

void* FindSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace brindle::platform::clser
