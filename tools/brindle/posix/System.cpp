/*
 * Answers the tool's questions about the machine with POSIX calls: terminals, port names, serial
 * library files, the browser, regular files and the user. Apart from TerminalColumns, which asks
 * IsTerminal first, the functions do not call one another. They keep no state between calls,
 * though several read environment variables afresh each time.
 */
#include "System.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace brindle::cli {

namespace {
const char* const kRequiredFunctions[] = {"clGetNumSerialPorts", "clSerialInit", "clSerialRead", "clSerialWrite",
                                          "clSerialClose"};
}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

// _exit does not flush stdio buffers, so output that matters must be flushed before this call.
void ExitNow(int code) { _exit(code); }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool SamePort(const std::string& a, const std::string& b) {
  // Equal names match even when no such file exists; differing names need both to exist.
  if (a == b) return true;
  // stat follows symlinks: two names of one device node give one device and inode.
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // An inode number is unique only within its device, so both are compared.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PortExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

std::string ClSerialFolder(std::string* source) {
  const char* dir = std::getenv("CLSERIALPATH");
  // An empty variable counts as unset, and source is then left untouched.
  if (dir == nullptr || *dir == '\0') return "";
  if (source != nullptr) *source = "CLSERIALPATH";
  return dir;
}

const char* ClSerialLibraryPattern() { return "libclser*.so"; }

bool IsClSerialLibraryName(const std::string& name) {
  // Prefix and suffix take 11 characters, so something must stand between them: "libclserx.so"
  // passes, "libclser.so" does not. The length test also keeps size() - 3 from wrapping.
  return name.size() > 11 && name.rfind("libclser", 0) == 0 && name.compare(name.size() - 3, 3, ".so") == 0;
}

std::string ClSerialLoadProblem(const std::string& path) {
  // RTLD_NOW resolves the library's undefined functions here, so one that cannot be resolved fails
  // the load instead of a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return std::string("does not load: ") + (why != nullptr ? why : "unknown reason");
  }
  std::string missing;
  for (const char* name : kRequiredFunctions) {
    if (dlsym(library, name) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  dlclose(library);
  return missing.empty() ? "" : "lacks " + missing;
}

bool OpenBrowser(const std::string& url) {
  // $BROWSER when the user set one, else the desktop's opener; its output stays off our terminal.
  const char* browser = std::getenv("BROWSER");
  const std::string program = browser != nullptr && *browser != '\0' ? browser : "xdg-open";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv takes writable strings, hence the copies. No shell is involved: the URL arrives as one
  // argument, whatever characters it has.
  std::string arg0 = program, arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno.
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  // Some openers run the browser in the foreground: reap it whenever it ends, without waiting here.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

std::FILE* OpenRegularFile(const std::string& path, const char* mode, std::string* why) {
  const bool append = mode[0] == 'a';
  const bool write = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
  int flags = write ? (mode[0] == 'r' ? O_RDWR : O_WRONLY) : O_RDONLY;
  // "r+" does not create the file. O_TRUNC is left out on purpose: truncation waits for the check
  // below.
  if (mode[0] != 'r') flags |= O_CREAT;
  if (append) flags |= O_APPEND;
  // O_NONBLOCK: a FIFO or device returns at once instead of waiting for its other end.
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ENXIO is what a FIFO without a reader gives when opened for writing, EISDIR a directory
    // opened for writing.
    if (why != nullptr) *why = errno == ENOENT ? "not found" : errno == ENXIO || errno == EISDIR ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const int fl = fcntl(fd, F_GETFL);
  // The tests stop at the first failure, so ftruncate is reached only for a regular file.
  // O_NONBLOCK served the open alone and is cleared again.
  if (!regular || fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (mode[0] == 'w' && ftruncate(fd, 0) != 0)) {
    if (why != nullptr) *why = regular ? std::strerror(errno) : "not a regular file";
    close(fd);
    return nullptr;
  }
  // From here the stream owns the descriptor; only a failed fdopen leaves it to be closed here.
  std::FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    if (why != nullptr) *why = std::strerror(errno);
    close(fd);
  }
  return file;
}

std::string UserName() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "unknown";
}

}  // namespace brindle::cli
