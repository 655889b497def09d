// Discovery of the 26 exports: every present (and selected) port probed with every qualifying
// device-ID template; the answers fill a CamL_DEV_INFO_LIST in the order of the templates and the
// module's ports, which also becomes the saved list. The probes themselves are DiscoveryProbes.cpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/DiscoveryOptions.h"
#include "DeviceControl/DiscoveryProbes.h"
#include "DeviceControl/FastLink.h"
#include "DeviceControl/GlobalState.h"
#include "Log/Logger.h"

using brindle::devctl::Answer;
using brindle::devctl::FieldLen;
using brindle::devctl::PortEnumParam;
using brindle::rt::CLockGuard;

namespace {

constexpr const char* kDiscovery = "CDeviceControl::GetDeviceInfoFromSerial";
// The request fields of this discovery: a port name and a template with a terminating zero.
constexpr size_t kPortNameField = 128;
constexpr size_t kTemplateField = 256;
// A named port (a one-port selection) is probed at every rate the host port supports.
constexpr uint32_t kAllRates = 0xFF;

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

// The rates of every probe of this discovery.
CLProtocol::CCLPort::ProbeRates ChooseRates(const brindle::devctl::DiscoveryOptions& options,
                                            const CamL_SERIAL_PORT_LIST& selection) {
  CLProtocol::CCLPort::ProbeRates rates;
  rates.first = options.firstRate;
  rates.mask = options.rateMask != 0 ? options.rateMask : (selection.nPortNum == 1 ? kAllRates : 0);
  return rates;
}

// Step 1: the module's ports and templates; false when the module cannot list them.
bool ListPortsAndTemplates(GenICam::gcstring_vector& portIDs, GenICam::gcstring_vector& templates) {
  try {
    brindle::devctl::CurrentDiscoveryCalls().GetPortIDs(portIDs);
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "Get Port ID success, g_strPortIDs.size=%d",
                static_cast<int>(portIDs.size()));
    brindle::devctl::CurrentDiscoveryCalls().GetDeviceIDTemplates(templates);
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "Get Device ID Templates success, DeviceIDTemps.size=%d",
                static_cast<int>(templates.size()));
  } catch (...) {
    return false;
  }
  return true;
}

// Step 2: the request table, in the order of the templates and the module's ports; at most
// kMaxProbes requests.
std::vector<PortEnumParam> BuildRequests(const GenICam::gcstring_vector& portIDs,
                                         const GenICam::gcstring_vector& templates,
                                         const CamL_SERIAL_PORT_LIST& selection,
                                         const CLProtocol::CCLPort::ProbeRates& rates) {
  std::vector<PortEnumParam> requests;
  bool tableFull = false;
  for (const GenICam::gcstring& deviceIDTemplate : templates) {
    BRINDLE_LOG(LOG_LEVEL_INFO, kDiscovery, "", "DeviceIDTemps=%s", deviceIDTemplate.c_str());
    if (!brindle::devctl::Qualifies(deviceIDTemplate)) continue;
    if (tableFull) continue;
    if (std::strlen(deviceIDTemplate.c_str()) >= kTemplateField) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "DeviceIDTemplate is too long[%d], not probed.",
                  static_cast<int>(deviceIDTemplate.size()));
      continue;
    }
    for (const GenICam::gcstring& portID : portIDs) {
      const char* name = selection.nPortNum == 0 ? portID.c_str() : SelectedName(selection, portID.c_str());
      if (name == nullptr || *name == '\0') continue;
      const size_t nameLen = std::strlen(name);
      if (nameLen >= kPortNameField) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Port ID is too long[%d], not probed.", static_cast<int>(nameLen));
        continue;
      }
      if (requests.size() >= brindle::devctl::kMaxProbes) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Probe table is full (%d probes), remaining ports not probed.",
                    static_cast<int>(brindle::devctl::kMaxProbes));
        tableFull = true;
        break;
      }
      PortEnumParam request;
      request.portName.assign(name, nameLen);
      request.deviceIDTemplate = std::string(deviceIDTemplate.c_str());
      request.rates = rates;
      // A camera left raised by a process that ended mid-transfer listens at the rate its marker names.
      if (request.rates.first == 0) request.rates.first = brindle::devctl::MarkedRate(request.portName);
      requests.push_back(std::move(request));
    }
  }
  return requests;
}

// Step 3: the answers in request order into the working list (the list one probe after the other
// gives), counted in g_nDevNum; the ports found in use. Returns the number of entries.
uint32_t RecordAnswers(const std::vector<PortEnumParam>& requests, CamL_DEV_INFO_LIST& work,
                       std::vector<std::string>& busy) {
  CLockGuard lock(g_csPortEnum);
  for (const PortEnumParam& request : requests) {
    if (request.busy && std::find(busy.begin(), busy.end(), request.portName) == busy.end())
      busy.push_back(request.portName);
    if (request.answer == Answer::kNone) continue;
    if (g_nDevNum < 0 || g_nDevNum >= CAML_MAX_DEVICES) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, brindle::devctl::kProbeFunction, "",
                  "[PortEnumThread]Device list is full, camera on [%s] not listed.", request.portName.c_str());
      continue;
    }
    CamL_DEV_INFO& entry = work.stDevInfo[g_nDevNum];
    if (request.answer == Answer::kEntry)
      entry = request.entry;
    else
      std::memset(&entry, 0, sizeof(entry));
    ++g_nDevNum;
  }
  return static_cast<uint32_t>(g_nDevNum < 0 ? 0 : (g_nDevNum > CAML_MAX_DEVICES ? CAML_MAX_DEVICES : g_nDevNum));
}

// Why no camera was found: each probed port and what its probe saw.
std::string Summary(const std::vector<PortEnumParam>& requests) {
  if (requests.empty()) return "no camera found: no port was probed";
  std::string text = "no camera found:";
  for (size_t i = 0; i < requests.size(); ++i)
    text += (i == 0 ? " " : "; ") + requests[i].portName + ": " + brindle::devctl::ProbeOutcomeText(requests[i]);
  return text;
}

}  // namespace

CAML_STATUS CDeviceControl::GetDeviceInfoFromSerial(CamL_DEV_INFO_LIST* pstDevList, std::string* pSummary) {
  if (pstDevList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Device list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  CLockGuard whole(g_csSharedDiscovery);
  // The working list is large for a stack; allocate it once per discovery.
  auto work = std::unique_ptr<CamL_DEV_INFO_LIST>(new (std::nothrow) CamL_DEV_INFO_LIST{});
  if (!work) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Malloc device list failed!");
    return CAML_STATUS_NO_RESOURCE;
  }
  {
    CLockGuard lock(g_csPortEnum);
    g_nDevNum = 0;
  }

  GenICam::gcstring_vector portIDs;
  GenICam::gcstring_vector templates;
  if (!ListPortsAndTemplates(portIDs, templates)) return CAML_STATUS_UNKNOWN_ERROR;
  CamL_SERIAL_PORT_LIST selection;
  {
    CLockGuard lock(g_csEnumSerialPorts);
    std::memcpy(&selection, &g_stEnumSerialPorts, sizeof(selection));
  }
  const brindle::devctl::DiscoveryOptions options = brindle::devctl::CurrentDiscoveryOptions();
  std::vector<PortEnumParam> requests = BuildRequests(portIDs, templates, selection, ChooseRates(options, selection));

  brindle::devctl::RunProbes(requests, options.workers);

  std::vector<std::string> busy;
  const uint32_t found = RecordAnswers(requests, *work, busy);
  brindle::devctl::SetBusyPorts(busy);
  if (found == 0 && pSummary != nullptr) *pSummary = Summary(requests);
  pstDevList->nDeviceNum = found;
  std::memcpy(pstDevList->stDevInfo, work->stDevInfo, sizeof(CamL_DEV_INFO) * static_cast<size_t>(found));
  {
    CLockGuard lock(g_csDevListCache);
    std::memcpy(&g_stDevListCache, pstDevList, sizeof(g_stDevListCache));
  }
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::EnumDevice(CamL_DEV_INFO_LIST* pstDevList, std::string* pSummary) {
  if (pstDevList == nullptr) return GetDeviceInfoFromSerial(nullptr);  // refused there, with its record
  if (g_bDevConnected.load() == 1) {
    CLockGuard lock(g_csDevListCache);
    std::memcpy(pstDevList, &g_stDevListCache, sizeof(g_stDevListCache));
    return CAML_STATUS_OK;
  }
  return GetDeviceInfoFromSerial(pstDevList, pSummary);
}
