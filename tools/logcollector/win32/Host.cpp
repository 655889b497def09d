// Windows: a console program that ends on Ctrl+C, or, with --service, a service of its own process
// that reports running once its socket is bound and ends on the service manager's stop request.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "Collector.h"

namespace logcollector {

namespace {

// Set from a thread other than the one inside Run, so it is atomic; nothing sets it back to false.
std::atomic<bool> g_stop{false};
// ServiceMain is not passed the parsed options, so RunHosted leaves a copy here before the
// dispatcher starts it.
Options g_options;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status{};

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  // Stop requests are accepted only while running, so none arrives while Open is still at work.
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWin32ExitCode = exitCode;
  // Pending states give the manager a wait hint of 3000 ms; settled ones give 0.
  g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
  SetServiceStatus(g_statusHandle, &g_status);
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    // Reported before the flag is set; otherwise ServiceMain could report stopped first and this
    // would overwrite it.
    Report(SERVICE_STOP_PENDING);
    g_stop = true;
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  g_statusHandle = RegisterServiceCtrlHandlerExA("VoZedErevud", Control, nullptr);
  if (g_statusHandle == nullptr) return;
  Report(SERVICE_START_PENDING);
  Collector collector;
  if (!collector.Open(g_options)) {
    collector.Close();
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
    return;
  }
  Report(SERVICE_RUNNING);
  collector.Run(g_stop);
  // Closed explicitly because the process may end soon after SERVICE_STOPPED is reported, before
  // the destructor runs.
  collector.Close();
  Report(SERVICE_STOPPED);
}

BOOL WINAPI OnConsoleControl(DWORD) {
  g_stop = true;
  // TRUE keeps the default handler from ending the process on Ctrl+C, so Run can return.
  return TRUE;
}

}  // namespace

int RunHosted(const Options& options) {
  g_options = options;
  if (options.service) {
    char name[] = "VoZedErevud";
    SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped, with ServiceMain on its own thread; fails when started
    // from a console.
    if (!StartServiceCtrlDispatcherA(table)) {
      std::fprintf(stderr, "logcollector: not started by the service manager (error %lu)\n", GetLastError());
      return 1;
    }
    return 0;
  }
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  Collector collector;
  if (!collector.Open(options)) return 1;
  collector.Run(g_stop);
  return 0;
}

}  // namespace logcollector
