// Discovery: every present (and selected) port probed with every qualifying device-ID template, one
// probe after the other on the caller's thread; the answers fill a CamL_DEV_INFO_LIST.
#include <cstring>
#include <memory>
#include <new>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/GlobalState.h"
#include "Log/Logger.h"

using brindle::devctl::CopyToField;
using brindle::devctl::FieldLen;
using brindle::rt::CLockGuard;

namespace {

constexpr const char* kDiscovery = "CDeviceControl::GetDeviceInfoFromSerial";
constexpr const char* kProbe = "PortEnumThread";
constexpr size_t kMaxProbes = 32;
constexpr uint32_t kProbeTimeout = 100;
constexpr size_t kMaxDeviceID = 256;
constexpr size_t kMaxField = 64;

struct PortEnumParam {
  char chPortName[128];
  char chDeviceIDTemplate[256];
  CamL_DEV_INFO_LIST* pDevList;
};

bool Qualifies(const GenICam::gcstring& deviceIDTemplate) {
  return deviceIDTemplate.find("Runtime") != GenICam::gcstring::npos &&
         deviceIDTemplate.find("GenCP_MD_VC120_v3_0_OX.dll") != GenICam::gcstring::npos;
}

// The selection name equal to portID, or null. Only the first 64 slots are read, and a slot
// without a zero byte matches nothing, so a bad record is never read past its end.
const char* SelectedName(const CamL_SERIAL_PORT_LIST& selection, const char* portID) {
  const uint32_t count = selection.nPortNum < CAML_MAX_PORTS ? selection.nPortNum : CAML_MAX_PORTS;
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = selection.chPortName[i];
    if (FieldLen(name, CAML_PORT_NAME_SLOT) == CAML_PORT_NAME_SLOT) continue;
    if (std::strcmp(name, portID) == 0) return name;
  }
  return nullptr;
}

}  // namespace

// Runs one probe on the calling thread and records its answer; returns 0 in every case.
uint32_t PortEnumThread(void* pParam);

uint32_t PortEnumThread(void* pParam) {
  auto* request = static_cast<PortEnumParam*>(pParam);
  if (request == nullptr) return 0;
  GenICam::gcstring deviceID;
  try {
    deviceID = brindle::devctl::CurrentDiscoveryCalls().ProbeDevice(request->chPortName, request->chDeviceIDTemplate,
                                                                    kProbeTimeout);
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "CCLPort::ProbeDevice failed : %s", e.GetDescription());
    return 0;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "CCLPort::ProbeDevice failed unknown");
    return 0;
  }

  CLockGuard lock(g_csPortEnum);
  try {
    if (deviceID.empty()) return 0;
    CLProtocol::CDeviceID parsed;
    try {
      (void)parsed.FromString(deviceID);  // the fields are read whatever it says
    } catch (...) {
      return 0;
    }
    const GenICam::gcstring manufacturer = parsed.GetCameraManufacturer();
    const GenICam::gcstring version = parsed.GetCameraVersion();
    const GenICam::gcstring family = parsed.GetCameraFamily();
    const GenICam::gcstring serial = parsed.GetCameraSerialNumber();
    const GenICam::gcstring model = parsed.GetCameraModel();

    if (g_nDevNum < 0 || g_nDevNum >= CAML_MAX_DEVICES) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "[PortEnumThread]Device list is full, camera on [%s] not listed.",
                  request->chPortName);
      return 0;
    }
    CamL_DEV_INFO& entry = request->pDevList->stDevInfo[g_nDevNum];
    const bool fits = deviceID.size() <= kMaxDeviceID && std::strlen(request->chPortName) <= kMaxField &&
                      manufacturer.size() <= kMaxField && version.size() <= kMaxField && family.size() <= kMaxField &&
                      serial.size() <= kMaxField && model.size() <= kMaxField;
    if (!fits) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "[PortEnumThread]Device info exceeds the length of CamL_DEV_INFO.");
      ++g_nDevNum;  // the camera keeps an entry, without text
      return 0;
    }
    std::memset(&entry, 0, sizeof(entry));
    CopyToField(entry.chPortName, sizeof(entry.chPortName), request->chPortName);
    CopyToField(entry.chManufacturerName, sizeof(entry.chManufacturerName), manufacturer);
    CopyToField(entry.chDeviceVersion, sizeof(entry.chDeviceVersion), version);
    CopyToField(entry.chFamilyName, sizeof(entry.chFamilyName), family);
    CopyToField(entry.chSerialNumber, sizeof(entry.chSerialNumber), serial);
    CopyToField(entry.chModelName, sizeof(entry.chModelName), model);
    ++g_nDevNum;
  } catch (...) {
    // The probe ends here; nothing more is recorded.
  }
  return 0;
}

CAML_STATUS CDeviceControl::GetDeviceInfoFromSerial(CamL_DEV_INFO_LIST* pstDevList) {
  if (pstDevList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Device list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  CLockGuard whole(g_csDiscovery);
  // The working list and the request table are large for a stack; allocate them once per discovery.
  auto work = std::unique_ptr<CamL_DEV_INFO_LIST>(new (std::nothrow) CamL_DEV_INFO_LIST{});
  auto requests = std::unique_ptr<PortEnumParam[]>(new (std::nothrow) PortEnumParam[kMaxProbes]);
  if (!work || !requests) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Malloc device list failed!");
    return CAML_STATUS_NO_RESOURCE;
  }
  {
    CLockGuard lock(g_csPortEnum);
    g_nDevNum = 0;
  }

  GenICam::gcstring_vector portIDs;
  GenICam::gcstring_vector templates;
  CamL_SERIAL_PORT_LIST selection;
  try {
    brindle::devctl::CurrentDiscoveryCalls().GetPortIDs(portIDs);
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "Get Port ID success, g_strPortIDs.size=%d",
                static_cast<int>(portIDs.size()));
    brindle::devctl::CurrentDiscoveryCalls().GetDeviceIDTemplates(templates);
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "Get Device ID Templates success, DeviceIDTemps.size=%d",
                static_cast<int>(templates.size()));
  } catch (...) {
    return CAML_STATUS_UNKNOWN_ERROR;
  }
  {
    CLockGuard lock(g_csEnumSerialPorts);
    std::memcpy(&selection, &g_stEnumSerialPorts, sizeof(selection));
  }

  size_t p = 0;
  bool tableFull = false;
  for (const GenICam::gcstring& deviceIDTemplate : templates) {
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "DeviceIDTemps=%s", deviceIDTemplate.c_str());
    if (!Qualifies(deviceIDTemplate)) continue;
    if (tableFull) continue;
    if (std::strlen(deviceIDTemplate.c_str()) >= sizeof(PortEnumParam::chDeviceIDTemplate)) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "DeviceIDTemplate is too long[%d], not probed.",
                  static_cast<int>(deviceIDTemplate.size()));
      continue;
    }
    for (const GenICam::gcstring& portID : portIDs) {
      const char* name = selection.nPortNum == 0 ? portID.c_str() : SelectedName(selection, portID.c_str());
      if (name == nullptr || *name == '\0') continue;
      const size_t nameLen = std::strlen(name);
      if (nameLen >= sizeof(PortEnumParam::chPortName)) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Port ID is too long[%d], not probed.", static_cast<int>(nameLen));
        continue;
      }
      if (p >= kMaxProbes) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Probe table is full (%d probes), remaining ports not probed.",
                    static_cast<int>(kMaxProbes));
        tableFull = true;
        break;
      }
      PortEnumParam& request = requests[p];
      request.pDevList = work.get();
      std::memset(request.chDeviceIDTemplate, 0, sizeof(request.chDeviceIDTemplate));
      std::memcpy(request.chDeviceIDTemplate, deviceIDTemplate.c_str(), std::strlen(deviceIDTemplate.c_str()));
      std::memset(request.chPortName, 0, sizeof(request.chPortName));
      std::memcpy(request.chPortName, name, nameLen);
      try {
        BRINDLE_LOG(LOG_LEVEL_DEBUG, kDiscovery, "", "start port enum thread, DeviceIDTemplates[%s], PortName=[%s]",
                    request.chDeviceIDTemplate, request.chPortName);
        PortEnumThread(&request);
        ++p;
      } catch (...) {
        // The port is passed over.
      }
    }
  }

  int32_t found = 0;
  {
    CLockGuard lock(g_csPortEnum);
    found = g_nDevNum < 0 ? 0 : (g_nDevNum > CAML_MAX_DEVICES ? CAML_MAX_DEVICES : g_nDevNum);
  }
  pstDevList->nDeviceNum = static_cast<uint32_t>(found);
  std::memcpy(pstDevList->stDevInfo, work->stDevInfo, sizeof(CamL_DEV_INFO) * static_cast<size_t>(found));
  {
    CLockGuard lock(g_csDevListCache);
    std::memcpy(&g_stDevListCache, pstDevList, sizeof(g_stDevListCache));
  }
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::EnumDevice(CamL_DEV_INFO_LIST* pstDevList) {
  if (pstDevList == nullptr) return GetDeviceInfoFromSerial(nullptr);  // refused there, with its record
  if (g_bDevConnected.load() == 1) {
    CLockGuard lock(g_csDevListCache);
    std::memcpy(pstDevList, &g_stDevListCache, sizeof(g_stDevListCache));
    return CAML_STATUS_OK;
  }
  return GetDeviceInfoFromSerial(pstDevList);
}
