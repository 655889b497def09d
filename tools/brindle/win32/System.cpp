/*
 * Answers questions about the Windows console, serial ports and Camera Link serial libraries, and
 * opens files and the browser. The functions keep no state between calls and can be used in any
 * order. Failures come back as values: false, 0, null or an empty string. OpenRegularFile and
 * ClSerialLoadProblem also put the reason into words.
 */
#include "System.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace brindle::cli {

namespace {

const char* const kRequiredFunctions[] = {"clGetNumSerialPorts", "clSerialInit", "clSerialRead", "clSerialWrite",
                                          "clSerialClose"};

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string WithoutDevicePrefix(const std::string& name) {
  return name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void ExitNow(int code) {
  // ExitProcess would run the DLLs' detach code beside a thread that may hold their locks.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Keeps control from going back to the caller, whatever the call above does.
  for (;;) {
  }
}

int TerminalColumns(std::FILE* stream) {
  if (!IsTerminal(stream)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns. This is the visible window,
  // not the wider scroll buffer.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool SamePort(const std::string& a, const std::string& b) {
  // Prefix and case are ignored, so "\\.\COM10" and "com10" are the same port.
  return Lower(WithoutDevicePrefix(a)) == Lower(WithoutDevicePrefix(b));
}

bool PortExists(const std::string& name) {
  // QueryDosDeviceA looks up bare names such as COM3, without the device prefix.
  const std::string device = WithoutDevicePrefix(name);
  char target[1024];
  if (QueryDosDeviceA(device.c_str(), target, sizeof target) != 0) return true;
  // Not every COM port is a DOS device name (Wine's dosdevices links are not): ask the device
  // itself, without read or write access. A port another program holds exists too.
  const std::string path = device.find_first_of("\\/:") == std::string::npos ? "\\\\.\\" + device : name;
  // A bare name got the device prefix above, because Windows does not open ports from COM10 up
  // without it.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::string ClSerialFolder(std::string* source) {
  char value[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("CLSERIALPATH", value, sizeof value);
  // When the buffer is too small the call returns the size it needs, so n < sizeof value rejects a
  // path that was cut off. An unset, empty or too long variable leads on to the registry.
  if (n > 0 && n < sizeof value) {
    if (source != nullptr) *source = "CLSERIALPATH";
    return value;
  }
  DWORD size = sizeof value - 1;
  // A value that is present but empty counts as missing, and source is then left as it was.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\cameralink", "CLSERIALPATH", RRF_RT_REG_SZ, nullptr, value, &size) !=
          ERROR_SUCCESS ||
      value[0] == '\0')
    return "";
  if (source != nullptr) *source = "HKLM\\SOFTWARE\\cameralink\\CLSERIALPATH";
  return value;
}

const char* ClSerialLibraryPattern() { return "clser*.dll"; }

bool IsClSerialLibraryName(const std::string& name) {
  const std::string lower = Lower(name);
  // "clser" and ".dll" make 9 characters, so at least one more must stand between them:
  // "clserabc.dll" passes, "clser.dll" does not, although the search pattern matches it.
  return lower.size() > 9 && lower.rfind("clser", 0) == 0 && lower.compare(lower.size() - 4, 4, ".dll") == 0;
}

std::string ClSerialLoadProblem(const std::string& path) {
  // No error dialog for a broken file.
  const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryA(path.c_str());
  // Taken before SetErrorMode and any other call can replace the code LoadLibraryA left.
  const DWORD error = GetLastError();
  SetErrorMode(mode);
  if (library == nullptr) return "does not load: Windows error " + std::to_string(error);
  std::string missing;
  // Collects every missing function, so one answer names them together; an empty answer means that
  // the library loads and has them.
  for (const char* name : kRequiredFunctions) {
    if (GetProcAddress(library, name) == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
  }
  FreeLibrary(library);
  return missing.empty() ? "" : "lacks " + missing;
}

bool OpenBrowser(const std::string& url) {
  // Values above 32 mean success.
  return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

std::FILE* OpenRegularFile(const std::string& path, const char* mode, std::string* why) {
  const bool plus = std::strchr(mode, '+') != nullptr;
  // "r" asks for read access, "w" and "a" for write access, and a "+" adds the other one.
  const DWORD access = (mode[0] == 'r' || plus ? GENERIC_READ : 0) | (mode[0] != 'r' || plus ? GENERIC_WRITE : 0);
  // OPEN_ALWAYS keeps the content of an existing file, even for "w": nothing is emptied until the
  // checks below have passed.
  const DWORD creation = mode[0] == 'r' ? OPEN_EXISTING : OPEN_ALWAYS;
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (why != nullptr)
      *why = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "not found"
             : e == ERROR_ACCESS_DENIED                            ? "access denied (or a folder)"
                                                                   : "error " + std::to_string(e);
    return nullptr;
  }
  // The kind, checked on the open handle: a pipe, console or device is never used as a file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    if (why != nullptr) *why = "not a regular file";
    return nullptr;
  }
  // The file position is still 0 after opening, so setting the end here cuts the file to nothing.
  if (mode[0] == 'w' && !SetEndOfFile(h)) {
    CloseHandle(h);
    if (why != nullptr) *why = "cannot be emptied";
    return nullptr;
  }
  int flags = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
  if (mode[0] == 'a') flags |= _O_APPEND;
  if (mode[0] == 'r' && !plus) flags |= _O_RDONLY;
  // On success the descriptor owns the handle. From here on closing fd closes h too, which is why
  // the last failure path calls _close and not CloseHandle.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    CloseHandle(h);
    if (why != nullptr) *why = "cannot be opened";
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    _close(fd);
    if (why != nullptr) *why = "cannot be opened";
  }
  return file;
}

std::string UserName() {
  const char* value = std::getenv("USERNAME");
  return value != nullptr && *value != '\0' ? value : "unknown";
}

}  // namespace brindle::cli
