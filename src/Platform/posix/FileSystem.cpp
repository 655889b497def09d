#include "Platform/FileSystem.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

#include <cstdio>

namespace brindle::platform {

std::string NativePath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

FILE* OpenFile(const char* path, const char* mode) {
  if (!path || !*path || !mode) return nullptr;
  if (IsDirectory(path)) return nullptr;
  return std::fopen(NativePath(path).c_str(), mode);
}

bool PathExists(const char* path) {
  if (!path || !*path) return false;
  struct stat st{};
  return stat(NativePath(path).c_str(), &st) == 0;
}

bool IsDirectory(const char* path) {
  if (!path || !*path) return false;
  struct stat st{};
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const char* path) {
  if (!path || !*path) return false;
  return mkdir(NativePath(path).c_str(), 0777) == 0;
}

bool RemoveFile(const char* path) {
  if (!path || !*path) return false;
  return std::remove(NativePath(path).c_str()) == 0;
}

bool RenameFile(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return false;
  return std::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool FileModTime(const char* path, int64_t* seconds) {
  if (!path || !*path || !seconds) return false;
  struct stat st{};
  if (stat(NativePath(path).c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool SetFileModTime(const char* path, int64_t seconds) {
  if (!path || !*path) return false;
  utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  return utime(NativePath(path).c_str(), &times) == 0;
}

const char* LastSeparator(const char* path) {
  if (!path) return nullptr;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  return last;
}

}  // namespace brindle::platform
