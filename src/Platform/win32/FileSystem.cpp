#include "Platform/FileSystem.h"

#include <windows.h>

#include <cstdio>

namespace brindle::platform {

std::string NativePath(const char* path) { return path ? path : ""; }

FILE* OpenFile(const char* path, const char* mode) {
  if (!path || !*path || !mode) return nullptr;
  if (IsDirectory(path)) return nullptr;
  return std::fopen(path, mode);
}

bool PathExists(const char* path) {
  if (!path || !*path) return false;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const char* path) {
  if (!path || !*path) return false;
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const char* path) {
  if (!path || !*path) return false;
  return CreateDirectoryA(path, nullptr) != 0;
}

bool RemoveFile(const char* path) {
  if (!path || !*path) return false;
  return DeleteFileA(path) != 0;
}

bool RenameFile(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return false;
  return MoveFileA(from, to) != 0;
}

bool FileModTime(const char* path, int64_t* seconds) {
  if (!path || !*path || !seconds) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  *seconds = static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
  return true;
}

int64_t FileSize(FILE* file) {
  if (!file) return -1;
  const long here = std::ftell(file);
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  std::fseek(file, here, SEEK_SET);
  return end;
}

}  // namespace brindle::platform
