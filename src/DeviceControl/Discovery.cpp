// Discovery: every present (and selected) port probed with every qualifying device-ID template; the
// answers fill a CamL_DEV_INFO_LIST in the order of the templates and the module's ports.
//
// Probes of independent ports run side by side (at most 16 at a time): a discovery over a station's
// ports then costs about its slowest chain of probes instead of their sum. Ports of one concurrency
// group (one native device, or every port of one Camera Link serial library, which the standard
// does not promise to be safe for concurrent calls) form a chain probed one after the other. Each
// probe keeps its answer in its request; the answers are recorded in request order once every probe
// is done, so the list, its limits and the saved list come out as one probe after the other would
// give them. Records of different probes may interleave; each names its port.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/DiscoveryOptions.h"
#include "DeviceControl/GlobalState.h"
#include "DeviceControl/PortErrors.h"
#include "Log/Logger.h"

using brindle::devctl::CopyToField;
using brindle::devctl::FieldLen;
using brindle::devctl::IsPortInUse;
using brindle::rt::CLockGuard;

namespace {

constexpr const char* kDiscovery = "CDeviceControl::GetDeviceInfoFromSerial";
constexpr const char* kProbe = "PortEnumThread";
constexpr size_t kMaxProbes = 32;
constexpr uint32_t kProbeTimeout = 100;
constexpr size_t kMaxDeviceID = 256;
constexpr size_t kMaxField = 64;
// A named port (a one-port selection) is probed at every rate the host port supports.
constexpr uint32_t kAllRates = 0xFF;

// What a probe found, kept until the answers are recorded in request order.
enum class Answer { kNone, kEntry, kEntryWithoutText };

struct PortEnumParam {
  char chPortName[128];
  char chDeviceIDTemplate[256];
  CamL_DEV_INFO_LIST* pDevList;
  CLProtocol::CCLPort::ProbeRates rates;
  Answer answer;
  bool busy;
  CamL_DEV_INFO entry;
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

// The rates of every probe of this discovery.
CLProtocol::CCLPort::ProbeRates ChooseRates(const brindle::devctl::DiscoveryOptions& options,
                                            const CamL_SERIAL_PORT_LIST& selection) {
  CLProtocol::CCLPort::ProbeRates rates;
  rates.first = options.firstRate;
  rates.mask = options.rateMask != 0 ? options.rateMask : (selection.nPortNum == 1 ? kAllRates : 0);
  return rates;
}

// The probes of a discovery grouped into chains, one per concurrency group, each in request order.
struct ProbeRun {
  PortEnumParam* requests = nullptr;
  std::vector<std::vector<size_t>> chains;
  std::atomic<size_t> nextChain{0};
};

}  // namespace

// Runs one probe (on the calling thread or a discovery worker) and keeps its answer in the
// request; returns 0 in every case. Its records carry the function name "PortEnumThread".
uint32_t ProbePort(void* pParam);

uint32_t ProbePort(void* pParam) {
  auto* request = static_cast<PortEnumParam*>(pParam);
  if (request == nullptr) return 0;
  request->answer = Answer::kNone;
  request->busy = false;
  GenICam::gcstring deviceID;
  try {
    deviceID = brindle::devctl::CurrentDiscoveryCalls().ProbeDevice(request->chPortName, request->chDeviceIDTemplate,
                                                                    kProbeTimeout, request->rates);
  } catch (const GenICam::GenericException& e) {
    if (IsPortInUse(e)) {
      request->busy = true;
      BRINDLE_LOG(LOG_LEVEL_WARNING, kProbe, "", "Port %s is in use by another program or handle: %s",
                  request->chPortName, e.GetDescription());
    } else {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "CCLPort::ProbeDevice failed : %s, PortName=[%s]", e.GetDescription(),
                  request->chPortName);
    }
    return 0;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "CCLPort::ProbeDevice failed unknown, PortName=[%s]",
                request->chPortName);
    return 0;
  }

  try {
    if (deviceID.empty()) return 0;  // nothing answered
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
    const bool fits = deviceID.size() <= kMaxDeviceID && std::strlen(request->chPortName) <= kMaxField &&
                      manufacturer.size() <= kMaxField && version.size() <= kMaxField && family.size() <= kMaxField &&
                      serial.size() <= kMaxField && model.size() <= kMaxField;
    CamL_DEV_INFO& entry = request->entry;
    std::memset(&entry, 0, sizeof(entry));
    if (!fits) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "",
                  "[PortEnumThread]Device info exceeds the length of CamL_DEV_INFO. PortName=[%s]",
                  request->chPortName);
      request->answer = Answer::kEntryWithoutText;  // the camera keeps an entry, without text
      return 0;
    }
    CopyToField(entry.chPortName, sizeof(entry.chPortName), request->chPortName);
    CopyToField(entry.chManufacturerName, sizeof(entry.chManufacturerName), manufacturer);
    CopyToField(entry.chDeviceVersion, sizeof(entry.chDeviceVersion), version);
    CopyToField(entry.chFamilyName, sizeof(entry.chFamilyName), family);
    CopyToField(entry.chSerialNumber, sizeof(entry.chSerialNumber), serial);
    CopyToField(entry.chModelName, sizeof(entry.chModelName), model);
    request->answer = Answer::kEntry;
  } catch (...) {
    request->answer = Answer::kNone;  // the probe ends here; nothing is recorded
  }
  return 0;
}

namespace {

void RunProbe(PortEnumParam& request) {
  try {
    BRINDLE_LOG(LOG_LEVEL_DEBUG, kDiscovery, "", "start port enum thread, DeviceIDTemplates[%s], PortName=[%s]",
                request.chDeviceIDTemplate, request.chPortName);
    ProbePort(&request);
  } catch (...) {
    request.answer = Answer::kNone;  // the port is passed over
  }
}

// One worker: takes whole chains until none is left.
uint32_t ProbeWorker(void* arg) {
  auto* run = static_cast<ProbeRun*>(arg);
  for (;;) {
    const size_t c = run->nextChain.fetch_add(1);
    if (c >= run->chains.size()) return 0;
    for (size_t index : run->chains[c]) RunProbe(run->requests[index]);
  }
}

// Probes requests [0, count): chains of independent groups on up to `workers` threads, the calling
// thread being one of them. With one worker nothing is started.
void RunProbes(PortEnumParam* requests, size_t count, uint32_t workers) {
  if (workers == 0) workers = 1;
  ProbeRun run;
  run.requests = requests;
  std::map<std::string, size_t> chainOf;
  for (size_t i = 0; i < count; ++i) {
    std::string group;
    try {
      group = brindle::devctl::CurrentDiscoveryCalls().GetPortConcurrencyGroup(requests[i].chPortName);
    } catch (...) {
      group = requests[i].chPortName;
    }
    const auto found = chainOf.find(group);
    if (found != chainOf.end()) {
      run.chains[found->second].push_back(i);
    } else {
      chainOf.emplace(group, run.chains.size());
      run.chains.push_back({i});
    }
  }
  // With more chains than workers, the longest go first so that none is left for last.
  if (run.chains.size() > workers)
    std::stable_sort(run.chains.begin(), run.chains.end(),
                     [](const std::vector<size_t>& a, const std::vector<size_t>& b) { return a.size() > b.size(); });

  const size_t helpers = std::min<size_t>(workers, run.chains.size()) - (run.chains.empty() ? 0 : 1);
  std::vector<brindle::rt::ThreadHandle> threads;
  for (size_t i = 0; i < helpers; ++i) {
    // A thread that cannot be started leaves its chains to the others.
    if (brindle::rt::ThreadHandle t = brindle::rt::StartThread(&ProbeWorker, &run)) threads.push_back(t);
  }
  ProbeWorker(&run);
  for (brindle::rt::ThreadHandle t : threads) {
    brindle::rt::WaitThread(t);
    brindle::rt::CloseThread(t);
  }
}

}  // namespace

CAML_STATUS CDeviceControl::GetDeviceInfoFromSerial(CamL_DEV_INFO_LIST* pstDevList) {
  if (pstDevList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscovery, "", "Device list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  CLockGuard whole(g_csSharedDiscovery);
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
  const brindle::devctl::DiscoveryOptions options = brindle::devctl::CurrentDiscoveryOptions();
  const CLProtocol::CCLPort::ProbeRates rates = ChooseRates(options, selection);

  // The request table, in the order of the templates and the module's ports.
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
      request.rates = rates;
      request.answer = Answer::kNone;
      request.busy = false;
      ++p;
    }
  }

  RunProbes(requests.get(), p, options.workers);

  // The answers in request order: the list a discovery of one probe after the other gives.
  std::vector<std::string> busy;
  int32_t found = 0;
  {
    CLockGuard lock(g_csPortEnum);
    for (size_t i = 0; i < p; ++i) {
      const PortEnumParam& request = requests[i];
      if (request.busy && std::find(busy.begin(), busy.end(), request.chPortName) == busy.end())
        busy.push_back(request.chPortName);
      if (request.answer == Answer::kNone) continue;
      if (g_nDevNum < 0 || g_nDevNum >= CAML_MAX_DEVICES) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kProbe, "", "[PortEnumThread]Device list is full, camera on [%s] not listed.",
                    request.chPortName);
        continue;
      }
      CamL_DEV_INFO& entry = request.pDevList->stDevInfo[g_nDevNum];
      if (request.answer == Answer::kEntry)
        entry = request.entry;
      else
        std::memset(&entry, 0, sizeof(entry));
      ++g_nDevNum;
    }
    found = g_nDevNum < 0 ? 0 : (g_nDevNum > CAML_MAX_DEVICES ? CAML_MAX_DEVICES : g_nDevNum);
  }
  brindle::devctl::SetBusyPorts(busy);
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
