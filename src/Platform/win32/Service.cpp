/*
 * Reads the state of a Windows service. A caller opens the manager, opens a service by name
 * through it, queries as often as needed, and closes both handles. The handles are opaque to
 * callers and cast back to SC_HANDLE here. Opening returns null on failure, and the other
 * functions accept that null.
 */
#include "Platform/Service.h"

#include <windows.h>

namespace brindle::platform {

static_assert(sizeof(SERVICE_STATUS) == sizeof(ServiceStatus), "same record as the service manager's");
// The state is handed on as a plain number, so the library's constants must equal the system's.
static_assert(kServiceRunning == SERVICE_RUNNING && kServiceStopped == SERVICE_STOPPED, "same states");

ServiceManagerHandle OpenServiceManager() {
  // Asks only for the right to enumerate, which does not need an administrator.
  return OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ENUMERATE_SERVICE);
}

void CloseServiceManager(ServiceManagerHandle manager) {
  if (manager != nullptr) CloseServiceHandle(static_cast<SC_HANDLE>(manager));
}

ServiceHandle OpenServiceForQuery(ServiceManagerHandle manager, const char* name) {
  if (manager == nullptr || name == nullptr) return nullptr;
  return OpenServiceA(static_cast<SC_HANDLE>(manager), name, SERVICE_QUERY_STATUS);
}

bool QueryServiceState(ServiceHandle service, ServiceStatus* status) {
  if (service == nullptr || status == nullptr) return false;
  SERVICE_STATUS st{};
  // Filled into a local first, so *status is unchanged when the query fails.
  if (!QueryServiceStatus(static_cast<SC_HANDLE>(service), &st)) return false;
  status->serviceType = st.dwServiceType;
  status->currentState = st.dwCurrentState;
  status->controlsAccepted = st.dwControlsAccepted;
  status->win32ExitCode = st.dwWin32ExitCode;
  status->serviceSpecificExitCode = st.dwServiceSpecificExitCode;
  status->checkPoint = st.dwCheckPoint;
  status->waitHint = st.dwWaitHint;
  return true;
}

void CloseServiceForQuery(ServiceHandle service) {
  if (service != nullptr) CloseServiceHandle(static_cast<SC_HANDLE>(service));
}

}  // namespace brindle::platform
