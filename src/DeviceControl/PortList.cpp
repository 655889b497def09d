// The CLProtocol port list and the process-wide port selection that limits discovery.
#include <cstring>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/GlobalState.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {
constexpr size_t kMaxListedName = 64;
}

CAML_STATUS CDeviceControl::GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList) {
  if (pstPortList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::GetSerialPortList", "", "Port list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  GenICam::gcstring_vector portIDs;
  try {
    brindle::devctl::CurrentDiscoveryCalls().GetPortIDs(portIDs);
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::GetSerialPortList", "", "GetPortIDs Failed!");
    return CAML_STATUS_UNKNOWN_ERROR;
  }
  BRINDLE_LOG(LOG_LEVEL_INFO, "CDeviceControl::GetSerialPortList", "", "Get Port ID success, g_strPortIDs.size=%d",
              static_cast<int>(portIDs.size()));

  // Bytes behind each copied name, the unused slots and the reserved bytes keep what the caller
  // passed in.
  uint32_t n = 0;
  for (const GenICam::gcstring& id : portIDs) {
    // A port the list cannot hold is named, so that a user sees why it is missing.
    if (n >= CAML_MAX_PORTS) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, "CDeviceControl::GetSerialPortList", "",
                  "Port %s is left out of the port list: it holds %d ports.", id.c_str(), CAML_MAX_PORTS);
      continue;
    }
    if (id.size() > kMaxListedName) {
      BRINDLE_LOG(LOG_LEVEL_WARNING, "CDeviceControl::GetSerialPortList", "",
                  "Port %s is left out of the port list: its name has %d characters, more than the %d a port "
                  "entry holds.",
                  id.c_str(), static_cast<int>(id.size()), static_cast<int>(kMaxListedName));
      continue;
    }
    brindle::devctl::CopyToField(pstPortList->chPortName[n], CAML_PORT_NAME_SLOT, id);
    ++n;
  }
  pstPortList->nPortNum = n;
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList) {
  if (pstPortList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CDeviceControl::SetEnumSerialPorts", "", "Port list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  // Stored unchecked; discovery reads it within its bounds. The lock keeps a discovery on another
  // thread from taking a half-replaced selection.
  CLockGuard lock(g_csEnumSerialPorts);
  std::memcpy(&g_stEnumSerialPorts, pstPortList, sizeof(g_stEnumSerialPorts));
  return CAML_STATUS_OK;
}
