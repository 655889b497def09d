// The shared folder of cached description files: its levels below the profile directory, checked
// (and made) one by one without following links, and new files written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brindle::devctl {

// Where the cache of one camera lives: the profile directory (the user's choice, links allowed) and
// the levels below it, which are shared and never followed when they are links.
struct CacheDir {
  std::string profile;
  bool rooted = false;  // the profile directory is known
  std::string levels[4];

  std::string Path(size_t depth = 4) const {
    std::string p = profile;
    for (size_t i = 0; i < depth; ++i) p += "\\" + levels[i];
    return p;
  }
};

enum class LevelCheck { kOk, kAbsent, kLink, kNotFolder };

// Checks (and with create, makes) the first `depth` levels below the profile. *where names the
// level that failed.
LevelCheck CheckCacheLevels(const CacheDir& cache, bool create, std::string* where, size_t depth = 4);

// Writes size bytes as a new file named prefix + a name of this process + suffix: never a file that
// exists, never through a link. A name someone else holds (planted, or left by a crash) is passed
// over for the next one. *path is the file written; false when none could be.
bool WriteNewFile(const std::string& prefix, const char* suffix, const uint8_t* data, uint32_t size,
                  std::string* path);

}  // namespace brindle::devctl
