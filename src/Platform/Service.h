// State of an installed system service: the service control manager on Windows, systemd over
// D-Bus on POSIX where the machine has it. Query only: nothing here installs, starts or stops one.
#pragma once

#include <cstdint>

namespace brindle::platform {

// The service manager's status record (SERVICE_STATUS), field for field.
struct ServiceStatus {
  uint32_t serviceType;
  uint32_t currentState;
  uint32_t controlsAccepted;
  uint32_t win32ExitCode;
  uint32_t serviceSpecificExitCode;
  uint32_t checkPoint;
  uint32_t waitHint;
};

// Values of ServiceStatus::currentState.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;

using ServiceManagerHandle = void*;
using ServiceHandle = void*;

// The local machine's active service database, opened with the right to enumerate services.
// Null when there is no service manager to ask.
ServiceManagerHandle OpenServiceManager();
void CloseServiceManager(ServiceManagerHandle manager);
// The named service, opened with the right to query its status; null when it is not installed.
ServiceHandle OpenServiceForQuery(ServiceManagerHandle manager, const char* name);
bool QueryServiceState(ServiceHandle service, ServiceStatus* status);
void CloseServiceForQuery(ServiceHandle service);

}  // namespace brindle::platform
