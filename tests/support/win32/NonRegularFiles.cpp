// Wine maps Win32 paths onto the Linux file system but offers no FIFO, and CreateSymbolicLink does
// nothing there: a Linux shell started with CreateProcess makes them. Wine hands back no handle to
// wait on, so the shell touches a file when it is done.
#include "support/NonRegularFiles.h"

#include <windows.h>

#include <string>

namespace brindle::test {

namespace {

// "Z:\a\b" (or "/a/b") as the Linux path.
std::string ToUnix(const std::string& path) {
  std::string p = path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':' ? path.substr(2) : path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool RunShell(const std::string& command, const std::string& doneFile) {
  std::string cmd = "/bin/sh -c \"" + command + " && touch '" + ToUnix(doneFile) + "'\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (GetFileAttributesA(doneFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
  DeleteFileA(doneFile.c_str());
  return true;
}

}  // namespace

bool MakeFifo(const std::string& path) {
  return RunShell("rm -f '" + ToUnix(path) + "' && mkfifo '" + ToUnix(path) + "'", path + ".done");
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  return RunShell("ln -sfn '" + ToUnix(target) + "' '" + ToUnix(link) + "'", link + ".done");
}

}  // namespace brindle::test
