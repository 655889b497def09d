// Files and directories. Paths are written the Windows way by the callers; on POSIX every function
// here treats '\' as a separator too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brindle::platform {

// The path as the OS wants it ('\' becomes '/' on POSIX; unchanged on Windows).
std::string NativePath(const char* path);
// Why an open failed.
enum class OpenError {
  kNone,
  kNotFound,    // the file (or a folder of its path) does not exist
  kNotRegular,  // a directory, FIFO, device, socket or pipe: never opened as a file
  kLink,        // a symbolic link or reparse point, with links refused
  kExists,      // exclusive create: the name is taken
  kOther,       // access denied, read-only medium, ...
};

// fopen with the C runtime's mode text ("r", "w", "a", "+", "b", and "x" for an exclusive create).
// Only regular files open: the open itself never waits (no FIFO or device blocks it), the kind is
// checked on the opened file, and only then is a "w" file truncated. refuseLinks: a link in the
// last component is refused (kLink) instead of followed. error, when given, says why it failed.
FILE* OpenFile(const char* path, const char* mode, bool refuseLinks = false, OpenError* error = nullptr);
// True when path itself is a symbolic link (POSIX) or carries a reparse point (Windows), dangling
// or not.
bool IsLink(const char* path);
bool PathExists(const char* path);  // a file or a directory
bool IsDirectory(const char* path);
bool MakeDirectory(const char* path);  // one level; true when it was created
bool RemoveFile(const char* path);
bool RenameFile(const char* from, const char* to);
// Renames from to to in one step, replacing a file at to; a reader of to sees the old file or the
// new one, never a mix. A link at to is replaced, not followed.
bool RenameReplacing(const char* from, const char* to);
// True when a file may be renamed over path: nothing is there, or a regular file (not a link,
// folder, device, FIFO, socket or pipe).
bool IsReplaceable(const char* path);
// A new file beside target, named "<target>.<16 random hex digits>.part", created exclusively for
// writing with links refused, so that no file planted in advance is written through. *tempPath gets
// its name. Null when none could be made (after a few names).
FILE* CreateFileBeside(const char* target, std::string* tempPath);
// Fills buffer with bytes from the OS's random source; false when it gives none.
bool RandomBytes(void* buffer, size_t size);
// A folder for private temporary files (TMPDIR or /tmp; GetTempPathA), without a trailing separator.
std::string TempDirectory();
// Last modification time in seconds since the epoch; false when the file cannot be read.
bool FileModTime(const char* path, int64_t* seconds);
// Sets the last modification time (seconds since the epoch); false on failure.
bool SetFileModTime(const char* path, int64_t seconds);
// The last path separator in path ('\' on Windows; '/' or '\' on POSIX), null when it has none.
const char* LastSeparator(const char* path);
// Size in bytes of an open file (seek to end and back); -1 on failure.
int64_t FileSize(FILE* file);

}  // namespace brindle::platform
