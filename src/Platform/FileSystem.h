// Files and directories. Paths are written the Windows way by the callers; on POSIX every function
// here treats '\' as a separator too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brindle::platform {

// The path as the OS wants it ('\' becomes '/' on POSIX; unchanged on Windows).
std::string NativePath(const char* path);
// fopen with the C runtime's mode text. A directory never opens as a file (null).
FILE* OpenFile(const char* path, const char* mode);
bool PathExists(const char* path);  // a file or a directory
bool IsDirectory(const char* path);
bool MakeDirectory(const char* path);  // one level; true when it was created
bool RemoveFile(const char* path);
bool RenameFile(const char* from, const char* to);
// Last modification time in seconds since the epoch; false when the file cannot be read.
bool FileModTime(const char* path, int64_t* seconds);
// Sets the last modification time (seconds since the epoch); false on failure.
bool SetFileModTime(const char* path, int64_t seconds);
// The last path separator in path ('\' on Windows; '/' or '\' on POSIX), null when it has none.
const char* LastSeparator(const char* path);
// Size in bytes of an open file (seek to end and back); -1 on failure.
int64_t FileSize(FILE* file);

}  // namespace brindle::platform
