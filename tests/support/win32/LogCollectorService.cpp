/*
 * Installs the log collector as a Windows service, starts it, and later stops and deletes it.
 * Start first clears away a service left under the same name, then creates one whose command line
 * names the output file. m_installed remembers that creation succeeded, so Remove, which the
 * destructor also calls, does nothing for an object that installed no service.
 */
#include "support/LogCollectorService.h"

#include <windows.h>

#include <chrono>
#include <thread>

namespace testsupport {

namespace {

// Polls every 20 ms until the state is reached, the time is up or a query fails. If the first
// query fails, the state is still 0, which is neither running nor stopped, so the result is false.
bool WaitForState(SC_HANDLE service, DWORD state, int boundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  SERVICE_STATUS st{};
  while (QueryServiceStatus(service, &st) && st.dwCurrentState != state) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return st.dwCurrentState == state;
}

// The service does not share the test's working directory, so a relative output path has to be
// made absolute here. A path that cannot be resolved or does not fit is passed on as it is.
std::string FullPath(const std::string& path) {
  char full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

void StopAndDelete(SC_HANDLE manager) {
  SC_HANDLE service = OpenServiceA(manager, LogCollectorService::kName, SERVICE_ALL_ACCESS);
  if (service == nullptr) return;
  SERVICE_STATUS st{};
  // Stopping fails for a service that is not running; the wait is then skipped and the deletion
  // still goes ahead.
  if (ControlService(service, SERVICE_CONTROL_STOP, &st)) WaitForState(service, SERVICE_STOPPED, 10000);
  // Windows only marks the service here and removes it once its open handles are closed.
  DeleteService(service);
  CloseServiceHandle(service);
}

}  // namespace

bool LogCollectorService::Available() {
  // Asks for full access, so the answer is false too when the user lacks the rights to install a
  // service.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  CloseServiceHandle(manager);
  return true;
}

LogCollectorService::~LogCollectorService() { Remove(); }

bool LogCollectorService::Start(const std::string& outFile, std::string* error) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    *error = "no service manager";
    return false;
  }
  StopAndDelete(manager);
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string exe = self;
  exe = exe.substr(0, exe.find_last_of('\\') + 1) + "brindle-logcollector.exe";
  const std::string command = "\"" + exe + "\" --service --framed --out \"" + FullPath(outFile) + "\"";
  SC_HANDLE service = CreateServiceA(manager, kName, kName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    *error = "CreateService failed: " + std::to_string(GetLastError());
    CloseServiceHandle(manager);
    return false;
  }
  // Set before the start, so that Remove also deletes a service that was created but did not run.
  m_installed = true;
  bool ok = StartServiceA(service, 0, nullptr) != 0;
  if (!ok) *error = "StartService failed: " + std::to_string(GetLastError());
  if (ok && !WaitForState(service, SERVICE_RUNNING, 10000)) {
    *error = "the collector did not report running";
    ok = false;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

bool LogCollectorService::Stop() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, kName, SERVICE_ALL_ACCESS);
  bool ok = false;
  if (service != nullptr) {
    SERVICE_STATUS st{};
    ok = ControlService(service, SERVICE_CONTROL_STOP, &st) && WaitForState(service, SERVICE_STOPPED, 10000);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return ok;
}

void LogCollectorService::Remove() {
  if (!m_installed) return;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  StopAndDelete(manager);
  CloseServiceHandle(manager);
  m_installed = false;
}

}  // namespace testsupport
