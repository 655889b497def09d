#include "Platform/FileSystem.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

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

bool SetFileModTime(const char* path, int64_t seconds) {
  if (!path || !*path) return false;
  HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = t.LowPart;
  ft.dwHighDateTime = t.HighPart;
  const bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  return ok;
}

const char* LastSeparator(const char* path) { return path ? std::strrchr(path, '\\') : nullptr; }

}  // namespace brindle::platform
