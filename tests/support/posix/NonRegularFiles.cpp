#include "support/NonRegularFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileSystem.h"

namespace brindle::test {

// Both replace what is at the path, as a rerun of a test finds it there.
bool MakeFifo(const std::string& path) {
  const std::string p = platform::NativePath(path.c_str());
  unlink(p.c_str());
  return mkfifo(p.c_str(), 0600) == 0;
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  const std::string l = platform::NativePath(link.c_str());
  unlink(l.c_str());
  return symlink(platform::NativePath(target.c_str()).c_str(), l.c_str()) == 0;
}

}  // namespace brindle::test
