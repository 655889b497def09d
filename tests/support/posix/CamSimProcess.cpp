// POSIX side of the CamSim fixture: posix_spawn, the ready line through a pipe, signals.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "support/CamSimProcess.h"

extern char** environ;

namespace brindle::test {

namespace {

bool MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Longest TMPDIR taken for ShortTmpRoot(): with "/brindle-XXXXXX/camsim-XXXXXX/absent-port-1" behind it a
// name stays well inside the 64 characters of a device record's port field.
constexpr size_t kMaxPortTmpBase = 16;

// The folder and the process that made it: a child that ends must not take the folder along.
struct PortTmp {
  std::string path;
  pid_t owner = -1;
  ~PortTmp() {
    if (!path.empty() && owner == getpid()) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

class PosixCamSim : public CamSimProcess {
 public:
  ~PosixCamSim() override { Stop(); }

  bool MakeDir(std::string& dir, std::string& cameraDir, std::string& error) override {
    const std::string root = ShortTmpRoot();
    if (root.empty() || !MakeDirs(root)) {
      error = "cannot create " + root + ": " + strerror(errno);
      return false;
    }
    std::string templ = root + "/camsim-XXXXXX";
    if (!mkdtemp(&templ[0])) {
      error = "mkdtemp under " + root + ": " + strerror(errno);
      return false;
    }
    dir = cameraDir = templ;
    m_link = templ + "/port";
    return true;
  }

  bool Launch(const std::vector<std::string>& options, unsigned timeoutMs, std::string& devicePath,
              std::string& port, std::string& error) override {
    const std::string binary = std::string(BRINDLE_NATIVE_BIN_DIR) + "/brindle-camsim";
    std::vector<std::string> args{binary};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--exit-with-parent");
    // A name of this camera's own: a pty number is handed to the next camera once this one ends,
    // and a host still probing it (a reconnect, a watcher) would then meet another test's camera.
    if (!m_link.empty()) args.insert(args.end(), {"--link", m_link});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = std::string("pipe: ") + strerror(errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      m_pid = -1;
      error = "cannot start " + binary + ": " + strerror(rc);
      return false;
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        error = "brindle-camsim gave no ready line within " + std::to_string(timeoutMs) + " ms";
        break;
      }
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
        error = "brindle-camsim ended before it was ready (see its message above)";
        break;
      }
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!error.empty()) return false;
    devicePath = ParseReadyLine(line.substr(0, line.find('\n') + 1));
    if (devicePath.empty()) {
      error = "unexpected first line from brindle-camsim: " + line;
      return false;
    }
    port = m_link.empty() ? devicePath : m_link;
    return true;
  }

  bool Unplug() override { return Signal(SIGUSR1); }
  bool Replug() override { return Signal(SIGUSR2); }
  bool ArmFaults() override { return Signal(SIGURG); }

  void Stop() override {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!WaitFor(std::chrono::seconds(5))) {
      kill(m_pid, SIGKILL);
      WaitFor(std::chrono::seconds(5));
    }
    m_pid = -1;
    // The camera removes its link when it ends; after a SIGKILL it cannot.
    if (!m_link.empty()) unlink(m_link.c_str());
  }

  bool Running() const override {
    if (m_pid <= 0) return false;
    int status = 0;
    return waitpid(m_pid, &status, WNOHANG) == 0;
  }

 private:
  bool Signal(int sig) { return m_pid > 0 && kill(m_pid, sig) == 0; }

  bool WaitFor(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid || (r < 0 && errno == ECHILD)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t m_pid = -1;
  std::string m_link;  // the name hosts open, beside the camera's files
};

}  // namespace

CamSimProcess* CamSimProcess::Create() { return new PosixCamSim; }

std::string ShortTmpRoot() {
  static PortTmp tmp;
  static std::once_flag made;
  std::call_once(made, [] {
    const char* base = std::getenv("TMPDIR");
    std::string templ = (base != nullptr && base[0] == '/' && std::strlen(base) <= kMaxPortTmpBase) ? base : "/tmp";
    while (templ.size() > 1 && templ.back() == '/') templ.pop_back();
    templ += "/brindle-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) return;
    tmp.path = templ;
    tmp.owner = getpid();
  });
  return tmp.path;
}

}  // namespace brindle::test
