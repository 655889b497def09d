// The shared cache folder's levels and the files written into it: folders made level by level and
// never followed when they are links, new files written under names of this process only.
#include "DeviceControl/CacheFolder.h"

#include <atomic>
#include <cstdio>

#include "DeviceControl/DeviceControl.h"
#include "Platform/FileSystem.h"
#include "Runtime/Runtime.h"

namespace brindle::devctl {

namespace fs = brindle::platform;

namespace {

// Temporary files of this process get distinct names; the process id keeps processes apart.
std::atomic<uint32_t> g_nTempSerial{0};

std::string TempSuffix() {
  return std::to_string(brindle::rt::CurrentProcessId()) + "-" + std::to_string(++g_nTempSerial);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Creates dir with every missing parent. A leading empty level (the text starts with a separator)
// counts as present when the profile directory was known, and an error otherwise, so that an unknown
// profile never puts the cache at the root.
bool CreateDirectories(const std::string& dir, bool rooted) {
  std::string work = dir;
  for (size_t i = 0; i < work.size(); ++i) {
    if (!IsSeparator(work[i])) continue;
    work[i] = '\0';
    const char* part = work.c_str();
    const bool root = *part == '\0' && rooted;
    if (!root && !fs::PathExists(part) && !fs::MakeDirectory(part) && !fs::IsDirectory(part)) return false;
    work[i] = '/';
  }
  // Another handle may have created it meanwhile; what counts is that it is a directory now.
  return fs::MakeDirectory(work.c_str()) || fs::IsDirectory(work.c_str());
}

}  // namespace

LevelCheck CheckCacheLevels(const CacheDir& cache, bool create, std::string* where, size_t depth) {
  if (create && !fs::IsDirectory(cache.profile.c_str()) && !CreateDirectories(cache.profile, cache.rooted)) {
    *where = cache.Path(depth);
    return LevelCheck::kNotFolder;
  }
  for (size_t level = 1; level <= depth; ++level) {
    *where = cache.Path(level);
    const char* p = where->c_str();
    if (fs::IsLink(p)) return LevelCheck::kLink;
    if (fs::IsDirectory(p)) continue;
    if (!create) return fs::PathExists(p) ? LevelCheck::kNotFolder : LevelCheck::kAbsent;
    // Another process may make it at the same moment; what counts is a folder (not a link) now.
    if (!fs::MakeDirectory(p) && (!fs::IsDirectory(p) || fs::IsLink(p)))
      return fs::IsLink(p) ? LevelCheck::kLink : LevelCheck::kNotFolder;
  }
  return LevelCheck::kOk;
}

// Writes size bytes as a new file named prefix + a name of this process + suffix: never a file that
// exists, never through a link. A name someone else holds (planted, or left by a crash) is passed
// over for the next one. *path is the file written; false when none could be.
bool WriteNewFile(const std::string& prefix, const char* suffix, const uint8_t* data, uint32_t size,
                  std::string* path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    *path = prefix + TempSuffix() + suffix;
    if (path->size() >= CDeviceControl::kPathSize) return false;
    fs::OpenError error = fs::OpenError::kNone;
    FILE* file = fs::OpenFile(path->c_str(), "wbx", true, &error);
    if (file == nullptr) {
      if (error == fs::OpenError::kExists || error == fs::OpenError::kLink) continue;
      return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    fs::RemoveFile(path->c_str());
    return false;
  }
  return false;
}


}  // namespace brindle::devctl
