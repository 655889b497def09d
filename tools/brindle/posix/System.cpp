#include "System.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

extern char** environ;

namespace brindle::cli {

namespace {
const char* const kRequiredFunctions[] = {"clGetNumSerialPorts", "clSerialInit", "clSerialRead", "clSerialWrite",
                                          "clSerialClose"};
}  // namespace

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void ExitNow(int code) { _exit(code); }

int TerminalColumns(std::FILE* stream) {
  winsize size{};
  if (!IsTerminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool SamePort(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // stat follows symlinks: two names of one device node give one device and inode.
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PortExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

std::string ClSerialFolder(std::string* source) {
  const char* dir = std::getenv("CLSERIALPATH");
  if (dir == nullptr || *dir == '\0') return "";
  if (source != nullptr) *source = "CLSERIALPATH";
  return dir;
}

const char* ClSerialLibraryPattern() { return "libclser*.so"; }

bool IsClSerialLibraryName(const std::string& name) {
  return name.size() > 11 && name.rfind("libclser", 0) == 0 && name.compare(name.size() - 3, 3, ".so") == 0;
}

std::string ClSerialLoadProblem(const std::string& path) {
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
  std::string arg0 = program, arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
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

}  // namespace brindle::cli
