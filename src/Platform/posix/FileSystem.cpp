/*
 * Wraps the POSIX file calls behind paths that may use either slash. Each path goes through one
 * conversion to forward slashes just before its system call, and null or empty paths are turned
 * away earlier. Opening is the involved case: the descriptor is opened without blocking, checked
 * to be a regular file, and only then truncated and handed to a stdio stream. Queries about links
 * look at the link itself, while the other existence, type and time queries follow it.
 */
#include "Platform/FileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/FileMode.h"

namespace brindle::platform {

// Null becomes an empty string. Every backslash is converted, so a POSIX name that really contains
// one cannot be reached through these functions.
std::string NativePath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

namespace {

// ELOOP is what open reports when O_NOFOLLOW meets a link as the last component, though a chain of
// too many links gives it as well.
OpenError FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return OpenError::kNotFound;
    case ELOOP:
      return OpenError::kLink;
    case EEXIST:
      return OpenError::kExists;
    case ENXIO:  // a FIFO without reader, a device without its driver
    case EISDIR:
      return OpenError::kNotRegular;
    default:
      return OpenError::kOther;
  }
}

FILE* Fail(OpenError* error, OpenError why) {
  if (error) *error = why;
  return nullptr;
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode, bool refuseLinks, OpenError* error) {
  if (error) *error = OpenError::kNone;
  if (!path || !*path) return Fail(error, OpenError::kNotFound);
  const FileMode m = ParseFileMode(mode);
  if (!m.valid) return Fail(error, OpenError::kOther);
  // O_TRUNC is left out on purpose: truncation waits until the descriptor is known to be a regular
  // file.
  int flags = m.read && m.write ? O_RDWR : m.write ? O_WRONLY : O_RDONLY;
  if (m.create) flags |= O_CREAT;
  if (m.append) flags |= O_APPEND;
  if (m.exclusive) flags |= O_EXCL;
  if (refuseLinks) flags |= O_NOFOLLOW;
  // O_NONBLOCK: opening a FIFO or a device returns at once instead of waiting for its other end.
  const int fd = open(NativePath(path).c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(error, FromErrno(errno));
  struct stat st{};
  // Checking the open descriptor instead of the path means the file examined is the one that will
  // be used, even if the name is replaced meanwhile. A directory opened for reading gets this far
  // and is refused here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(error, OpenError::kNotRegular);
  }
  const int fl = fcntl(fd, F_GETFL);
  // O_NONBLOCK was wanted only for the open itself, so it is cleared while the other status flags,
  // such as O_APPEND, are kept.
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (m.truncate && ftruncate(fd, 0) != 0)) {
    close(fd);
    return Fail(error, OpenError::kOther);
  }
  // On success the stream owns the descriptor and fclose closes it; until then every failure path
  // must close it by hand.
  FILE* file = fdopen(fd, m.runtimeMode.c_str());
  if (!file) {
    close(fd);
    return Fail(error, OpenError::kOther);
  }
  return file;
}

bool IsLink(const char* path) {
  if (!path || !*path) return false;
  struct stat st{};
  return lstat(NativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// stat follows links, so a link whose target is gone counts as absent here although IsLink still
// reports it.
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

bool RenameReplacing(const char* from, const char* to) { return RenameFile(from, to); }  // rename(2) replaces

// A missing path is replaceable, and so is a regular file; a link is not, even one to a regular
// file, because lstat does not follow it.
bool IsReplaceable(const char* path) {
  if (!path || !*path) return false;
  struct stat st{};
  if (lstat(NativePath(path).c_str(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode);
}

bool RandomBytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // getrandom may be interrupted or deliver fewer bytes than asked for, so the loop continues
    // after the bytes already filled.
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string out = dir && *dir ? dir : "/tmp";
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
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

// The result points into the caller's string, or is null without a separator; for "a\b/c" it
// points at the "/".
const char* LastSeparator(const char* path) {
  if (!path) return nullptr;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p;
  return last;
}

}  // namespace brindle::platform
