// Windows side of the CamSim fixture, for test programs under Wine. Wine starts the Linux
// brindle-camsim with CreateProcess but hands back no process handle and no pipe the Linux side
// writes into, so the camera talks through files in its scratch directory instead: it writes its
// ready line to a file, acts on control files (and deletes them once done), and ends when our
// "alive" file (deleted by Wine when this process ends, however it ends) is gone. Its pty becomes
// a COM port through a symlink $WINEPREFIX/dosdevices/comN that the camera itself creates.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/CamSimProcess.h"

namespace brindle::test {

namespace {

std::string ToWine(const std::string& unixPath) {
  std::string w = "Z:" + unixPath;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

bool MakeDirs(const std::string& winPath) {
  for (size_t i = 3; i <= winPath.size(); ++i) {
    if (i == winPath.size() || winPath[i] == '\\') {
      const std::string part = winPath.substr(0, i);
      if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
  }
  return true;
}

bool Exists(const std::string& winPath) { return GetFileAttributesA(winPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Quoting of one argument for a command line (the rules CommandLineToArgvW undoes).
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string UnixWinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix && *prefix) return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.wine";
}

bool WaitUntil(bool (*pred)(const std::string&), const std::string& path, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (pred(path)) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
}

bool Gone(const std::string& p) { return !Exists(p); }

class WineCamSim : public CamSimProcess {
 public:
  ~WineCamSim() override {
    Stop();
    if (m_lock != INVALID_HANDLE_VALUE) CloseHandle(m_lock);
  }

  bool MakeDir(std::string& dir, std::string& cameraDir, std::string& error) override {
    // Under the build tree: cameras whose folder is under /tmp do not always come up under Wine,
    // and their ports are COM names, so the folder's length does not matter.
    const std::string root = TestTmpRoot();
    if (!MakeDirs(ToWine(root))) {
      error = "cannot create " + ToWine(root);
      return false;
    }
    static LONG counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string name = "camsim-w" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(InterlockedIncrement(&counter)) + "-" + std::to_string(GetTickCount64() % 100000);
      if (CreateDirectoryA(ToWine(root + "/" + name).c_str(), nullptr)) {
        m_cameraDir = cameraDir = root + "/" + name;
        m_dir = dir = ToWine(m_cameraDir);
        return CreateDirectoryA((m_dir + "\\control").c_str(), nullptr) || (error = "cannot create control dir", false);
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    error = "cannot create a scratch directory under " + ToWine(root);
    return false;
  }

  bool Launch(const std::vector<std::string>& options, unsigned timeoutMs, std::string& devicePath,
              std::string& port, std::string& error) override {
    if (!TakeComNumber(error)) return false;
    const std::string link = UnixWinePrefix() + "/dosdevices/com" + std::to_string(m_com);
    m_alive = CreateFileA((m_dir + "\\alive").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (m_alive == INVALID_HANDLE_VALUE) {
      error = "cannot create " + m_dir + "\\alive";
      return false;
    }
    std::string cmd = Quote(std::string(BRINDLE_NATIVE_BIN_DIR) + "/brindle-camsim");
    for (const std::string& o : options) cmd += " " + Quote(o);
    for (const std::string& o : {std::string("--link"), link, std::string("--ready-file"), m_cameraDir + "/ready",
                                 std::string("--control-dir"), m_cameraDir + "/control", std::string("--exit-without"),
                                 m_cameraDir + "/alive"})
      cmd += " " + Quote(o);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      error = "CreateProcess of brindle-camsim failed, error " + std::to_string(GetLastError());
      return false;
    }
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    m_started = true;

    const std::string ready = m_dir + "\\ready";
    if (!WaitUntil(Exists, ready, timeoutMs)) {
      error = "brindle-camsim gave no ready file within " + std::to_string(timeoutMs) + " ms (" + cmd + ")";
      return false;
    }
    char line[512] = {};
    if (FILE* f = std::fopen(ready.c_str(), "r")) {
      if (!std::fgets(line, sizeof line, f)) line[0] = 0;
      std::fclose(f);
    }
    devicePath = ParseReadyLine(line);
    if (devicePath.empty()) {
      error = std::string("unexpected ready file content: ") + line;
      return false;
    }
    port = "COM" + std::to_string(m_com);
    return true;
  }

  bool Unplug() override { return Control("unplug"); }
  bool Replug() override { return Control("replug"); }
  bool ArmFaults() override { return Control("faults"); }

  void Stop() override {
    if (!m_started) return;
    m_started = false;
    Control("stop");
    // Without the alive file the camera ends too, should it have missed the stop file.
    if (m_alive != INVALID_HANDLE_VALUE) {
      CloseHandle(m_alive);
      m_alive = INVALID_HANDLE_VALUE;
    }
    WaitUntil(Gone, m_dir + "\\ready", 5000);
  }

  bool Running() const override { return m_started && Exists(m_dir + "\\ready"); }

 private:
  // A COM number no other test process holds: an open lock file with no sharing, in the build's
  // scratch root, for the life of this fixture.
  bool TakeComNumber(std::string& error) {
    const std::string locks = ToWine(TestTmpRoot() + "/com-locks");
    CreateDirectoryA(locks.c_str(), nullptr);
    // COM10..COM139 belong to this fixture; the shell tests take theirs from COM140 up.
    constexpr unsigned kFirst = 10, kCount = 130;
    const unsigned first = kFirst + GetCurrentProcessId() % kCount;
    for (unsigned i = 0; i < kCount; ++i) {
      const unsigned n = kFirst + (first - kFirst + i) % kCount;
      const std::string path = locks + "\\com" + std::to_string(n) + ".lock";
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        m_lock = h;
        m_com = n;
        return true;
      }
    }
    error = "no free COM number between 10 and 139";
    return false;
  }

  bool Control(const char* what) {
    if (!m_started && std::string(what) != "stop") return false;
    const std::string path = m_dir + "\\control\\" + what;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return WaitUntil(Gone, path, 5000);
  }

  std::string m_dir;        // Windows form
  std::string m_cameraDir;  // Linux form
  HANDLE m_lock = INVALID_HANDLE_VALUE;
  HANDLE m_alive = INVALID_HANDLE_VALUE;
  unsigned m_com = 0;
  bool m_started = false;
};

}  // namespace

CamSimProcess* CamSimProcess::Create() { return new WineCamSim; }

namespace {
// The folder, removed with everything in it when the test program ends. By the host's own rm:
// tests leave FIFOs and links in it, which Wine's file calls would open or follow.
struct ShortTmp {
  std::string path;  // of the Linux host
  ~ShortTmp() {
    if (path.empty()) return;
    std::string cmd = "/bin/rm -rf " + Quote(path);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};
}  // namespace

std::string ShortTmpRoot() {
  static ShortTmp tmp;
  static std::once_flag made;
  std::call_once(made, [] {
    // Wine reuses process ids from one run to the next: the time and a counter make the name new.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string path = "/tmp/brindle-w" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64() % 100000) + "-" + std::to_string(attempt);
      if (CreateDirectoryA(ToWine(path).c_str(), nullptr)) {
        tmp.path = path;
        return;
      }
    }
  });
  return tmp.path;
}

}  // namespace brindle::test
