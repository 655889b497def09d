// Camera Link serial libraries on POSIX: libclser*.so in $CLSERIALPATH, loaded with dlopen.
#include "Platform/ClSerialLoader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace brindle::platform::clser {

namespace {

constexpr char kPrefix[] = "lib";
constexpr char kSuffix[] = ".so";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string SearchDirectory() {
  const char* dir = std::getenv("CLSERIALPATH");
  return dir ? dir : "";
}

std::vector<std::string> LibraryFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (dir.empty()) return names;
  // Closed on every way out, an exception from a string or the vector included.
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), &closedir);
  if (!d) return names;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name.rfind("libclser", 0) != 0 || !EndsWith(name, kSuffix) || name.size() <= 11) continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string LibraryStem(const std::string& fileName) {
  const size_t pre = sizeof kPrefix - 1, suf = sizeof kSuffix - 1;
  if (fileName.size() <= pre + suf) return fileName;
  return fileName.substr(pre, fileName.size() - pre - suf);
}

std::string LibraryPath(const std::string& dir, const std::string& stem) {
  return dir + "/" + kPrefix + stem + kSuffix;
}

bool SameStem(const std::string& a, const std::string& b) { return a == b; }

void* LoadLibraryFile(const std::string& path, std::string& error) {
  // RTLD_LOCAL: two vendors' libraries may carry the same internal symbol names.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    error = why ? why : "dlopen failed";
  }
  return lib;
}

void* FindFunction(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

}  // namespace brindle::platform::clser
