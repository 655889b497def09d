/*
 * Opens, checks and manages files through Win32, taking UTF-8 paths and converting them with Wide
 * just before each system call. OpenFile carries most of the logic: it parses the mode, opens a
 * Win32 handle, inspects what that handle really refers to, and only then wraps it in a CRT
 * descriptor and a FILE. The remaining functions are thin and keep no state between calls. Path
 * functions that return bool give false for a null or empty path, and a false result does not say
 * which cause it had.
 */
#include "Platform/FileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h: RtlGenRandom (advapi32's SystemFunction036).
#include <ntsecapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/FileMode.h"
#include "Platform/win32/WideText.h"

namespace brindle::platform {

// Paths are UTF-8 inside the library: every call below is the wide one.
std::string NativePath(const char* path) { return path ? path : ""; }

namespace {

// An invalid name counts as not found, since no file can bear it. A busy pipe is still a pipe, so
// it gets the same answer as other things that are no regular file.
OpenError FromLastError(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return OpenError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return OpenError::kExists;
    case ERROR_PIPE_BUSY:
      return OpenError::kNotRegular;
    default:
      return OpenError::kOther;
  }
}

// Lets a failing branch set the reason and return null in one statement; callers who want no
// reason may pass a null error.
FILE* Fail(OpenError* error, OpenError why) {
  if (error) *error = why;
  return nullptr;
}

}  // namespace

// Ownership moves step by step from the handle to the descriptor to the FILE, and each failure
// closes whichever holds it at that moment. On success the caller closes the FILE.
FILE* OpenFile(const char* path, const char* mode, bool refuseLinks, OpenError* error) {
  if (error) *error = OpenError::kNone;
  if (!path || !*path) return Fail(error, OpenError::kNotFound);
  const FileMode m = ParseFileMode(mode);
  if (!m.valid) return Fail(error, OpenError::kOther);
  const DWORD access = (m.read ? GENERIC_READ : 0) | (m.write ? GENERIC_WRITE : 0);
  // Truncation is left out here on purpose: a creating mode opens with OPEN_ALWAYS, not
  // CREATE_ALWAYS, so nothing is emptied before the checks below have accepted the handle. An
  // exclusive mode uses CREATE_NEW, which fails if the name is taken and ends up as kExists.
  const DWORD creation = !m.create ? OPEN_EXISTING : m.exclusive ? CREATE_NEW : OPEN_ALWAYS;
  int crtFlags = (m.binary ? _O_BINARY : _O_TEXT) | (m.read && m.write ? _O_RDWR : m.write ? _O_WRONLY : _O_RDONLY);
  if (m.append) crtFlags |= _O_APPEND;
  // Shared for delete too, so that a cache file being read can still be replaced by a rename.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // With this flag a link is opened itself instead of its target, which is what lets the attribute
  // check below see the reparse point.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = CreateFileW(Wide(path).c_str(), access, share, nullptr, creation, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved at once, because IsDirectory makes system calls of its own that can overwrite the last
    // error.
    const DWORD e = GetLastError();
    // A folder does not open without backup semantics; it is no file either way.
    return Fail(error, e == ERROR_ACCESS_DENIED && IsDirectory(path) ? OpenError::kNotRegular : FromLastError(e));
  }
  // The kind, checked on the open handle: a pipe, console or device is never read as a file.
  BY_HANDLE_FILE_INFORMATION info{};
  OpenError why = OpenError::kNone;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    why = OpenError::kNotRegular;
  else if (refuseLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    why = OpenError::kLink;
  else if (m.truncate && (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h)))
    why = OpenError::kOther;
  if (why != OpenError::kNone) {
    CloseHandle(h);
    return Fail(error, why);
  }
  // From here the descriptor owns the handle, so CloseHandle must not be called on it after this
  // succeeds.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(error, OpenError::kOther);
  }
  FILE* file = _fdopen(fd, m.runtimeMode.c_str());
  if (!file) {
    _close(fd);  // closes the handle too
    return Fail(error, OpenError::kOther);
  }
  return file;
}

// Tests for any reparse point, so a junction counts as well as a symbolic link. The attributes are
// those of the link itself, not of its target.
bool IsLink(const char* path) {
  if (!path || !*path) return false;
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link whose target is gone still exists here, because the attributes are read from the link.
bool PathExists(const char* path) {
  if (!path || !*path) return false;
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const char* path) {
  if (!path || !*path) return false;
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates one level only: the parent must exist, and a folder that is already there gives false.
bool MakeDirectory(const char* path) {
  if (!path || !*path) return false;
  return CreateDirectoryW(Wide(path).c_str(), nullptr) != 0;
}

bool RemoveFile(const char* path) {
  if (!path || !*path) return false;
  return DeleteFileW(Wide(path).c_str()) != 0;
}

// An existing file at the target makes this fail; RenameReplacing is the variant that overwrites.
bool RenameFile(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return false;
  return MoveFileW(Wide(from).c_str(), Wide(to).c_str()) != 0;
}

// Without MOVEFILE_COPY_ALLOWED the move fails between volumes instead of turning into a copy.
bool RenameReplacing(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return false;
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool IsReplaceable(const char* path) {
  if (!path || !*path) return false;
  const DWORD a = GetFileAttributesW(Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    // A missing target is replaceable, as nothing stands in the way. Other errors, such as denied
    // access, leave its kind unknown and give false.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) return false;
  // Device names (NUL, COM1, CON, \\.\...) answer with attributes too: only a file on a disk counts.
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The handle was opened with no access rights, which is enough to ask its type and needs no read
  // permission on the file.
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk;
}

bool RandomBytes(void* buffer, size_t size) {
  // The size is checked before the cast to 32 bits: 0x100000010 would otherwise shrink to 0x10 and
  // only 16 bytes would be filled.
  return size <= 0xFFFFFFFFu && RtlGenRandom(buffer, static_cast<ULONG>(size)) != FALSE;
}

std::string TempDirectory() {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // GetTempPathW returns the length without the zero, or the size needed if the buffer is too
  // small. Zero or more than MAX_PATH therefore falls back to the current folder. Trailing
  // separators are then cut, but three characters are kept so that "C:\" does not become "C:",
  // which means the current folder of that drive.
  std::string out = n > 0 && n <= MAX_PATH ? Utf8(buf, static_cast<int>(n)) : std::string(".");
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

bool FileModTime(const char* path, int64_t* seconds) {
  if (!path || !*path || !seconds) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return false;
  // A FILETIME is two 32-bit halves; joined, 116444736000000000 ticks give 11644473600 seconds and
  // thus 0. The division drops fractions, so times before 1970 round to the earlier second and
  // come out negative.
  ULARGE_INTEGER t;
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  *seconds = static_cast<int64_t>(t.QuadPart / 10000000ULL) - 11644473600LL;
  return true;
}

bool SetFileModTime(const char* path, int64_t seconds) {
  if (!path || !*path) return false;
  // Backup semantics allow a folder to be opened too, and only the right to write attributes is
  // requested.
  HANDLE h = CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER t;
  t.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = t.LowPart;
  ft.dwHighDateTime = t.HighPart;
  // Sets the last access time along with the last write time; the creation time stays as it was.
  const bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
  CloseHandle(h);
  return ok;
}

// The result points into path itself, so it is valid only as long as path is; null means no
// backslash was found.
const char* LastSeparator(const char* path) { return path ? std::strrchr(path, '\\') : nullptr; }

}  // namespace brindle::platform
