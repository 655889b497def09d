// Probes of independent ports run side by side (at most 16 at a time): a discovery over a station's
// ports then costs about its slowest chain of probes instead of their sum. Ports of one concurrency
// group (one native device, or every port of one Camera Link serial library, which the standard
// does not promise to be safe for concurrent calls) form a chain probed one after the other. Each
// probe keeps its answer in its request, so that the caller can record the answers in request
// order as one probe after the other would give them. Records of different probes may interleave;
// each names its port.
#include "DeviceControl/DiscoveryProbes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/PortErrors.h"
#include "Log/Logger.h"
#include "Runtime/Runtime.h"

namespace brindle::devctl {

namespace {

constexpr const char* kDiscovery = "CDeviceControl::GetDeviceInfoFromSerial";
constexpr uint32_t kProbeTimeout = 100;
constexpr size_t kMaxDeviceID = 256;
constexpr size_t kMaxField = 64;

// Probes of one concurrency group, whichever discovery issued them, run one at a time: two
// discoveries on two threads over the same port would otherwise find it in use by each other.
class CGroupLocks {
 public:
  std::shared_ptr<std::mutex> Of(const std::string& group) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::shared_ptr<std::mutex>& m = m_groups[group];
    if (!m) m = std::make_shared<std::mutex>();
    return m;
  }

 private:
  std::mutex m_lock;
  std::map<std::string, std::shared_ptr<std::mutex>> m_groups;
};

CGroupLocks& GroupLocks() {
  static CGroupLocks locks;
  return locks;
}

// The probes of a discovery grouped into chains, one per concurrency group, each in request order.
struct ProbeRun {
  std::vector<PortEnumParam>* requests = nullptr;
  std::vector<std::vector<size_t>> chains;
  std::vector<std::string> groups;  // of each chain
  std::atomic<size_t> nextChain{0};
};

// The answer's fields as the record's: Answer::kEntryWithoutText when one does not fit.
void RecordIdentity(PortEnumParam& request, const GenICam::gcstring& deviceID) {
  CLProtocol::CDeviceID parsed;
  try {
    (void)parsed.FromString(deviceID);  // the fields are read whatever it says
  } catch (...) {
    return;
  }
  const GenICam::gcstring manufacturer = parsed.GetCameraManufacturer();
  const GenICam::gcstring version = parsed.GetCameraVersion();
  const GenICam::gcstring family = parsed.GetCameraFamily();
  const GenICam::gcstring serial = parsed.GetCameraSerialNumber();
  const GenICam::gcstring model = parsed.GetCameraModel();
  request.serialNumber = serial;
  const bool cameraFits = deviceID.size() <= kMaxDeviceID && manufacturer.size() <= kMaxField &&
                          version.size() <= kMaxField && family.size() <= kMaxField && serial.size() <= kMaxField &&
                          model.size() <= kMaxField;
  const bool fits = cameraFits && request.portName.size() <= kMaxField;
  CamL_DEV_INFO& entry = request.entry;
  std::memset(&entry, 0, sizeof(entry));
  request.portTooLong = cameraFits && !fits;
  if (request.portTooLong) {
    CopyToField(entry.chManufacturerName, sizeof(entry.chManufacturerName), manufacturer);
    CopyToField(entry.chDeviceVersion, sizeof(entry.chDeviceVersion), version);
    CopyToField(entry.chFamilyName, sizeof(entry.chFamilyName), family);
    CopyToField(entry.chSerialNumber, sizeof(entry.chSerialNumber), serial);
    CopyToField(entry.chModelName, sizeof(entry.chModelName), model);
  }
  if (!fits) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kProbeFunction, "",
                "[PortEnumThread]Device info exceeds the length of CamL_DEV_INFO. PortName=[%s]",
                request.portName.c_str());
    request.answer = Answer::kEntryWithoutText;  // the camera keeps an entry, without text
    return;
  }
  CopyToField(entry.chPortName, sizeof(entry.chPortName), request.portName);
  CopyToField(entry.chManufacturerName, sizeof(entry.chManufacturerName), manufacturer);
  CopyToField(entry.chDeviceVersion, sizeof(entry.chDeviceVersion), version);
  CopyToField(entry.chFamilyName, sizeof(entry.chFamilyName), family);
  CopyToField(entry.chSerialNumber, sizeof(entry.chSerialNumber), serial);
  CopyToField(entry.chModelName, sizeof(entry.chModelName), model);
  request.answer = Answer::kEntry;
}

void RunProbe(PortEnumParam& request) {
  try {
    BRINDLE_LOG(LOG_LEVEL_DEBUG, kDiscovery, "", "start port enum thread, DeviceIDTemplates[%s], PortName=[%s]",
                request.deviceIDTemplate.c_str(), request.portName.c_str());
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
    const std::shared_ptr<std::mutex> group = GroupLocks().Of(run->groups[c]);
    std::lock_guard<std::mutex> alone(*group);
    for (size_t index : run->chains[c]) RunProbe((*run->requests)[index]);
  }
}

}  // namespace

std::string RatesText(uint32_t rateBits) {
  static const uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  std::string text;
  for (uint32_t i = 0; i < 8; ++i) {
    if ((rateBits & (1u << i)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(kRates[i]);
  }
  return text.empty() ? std::string("no rate") : text + " baud";
}

std::string ProbeOutcomeText(const PortEnumParam& request) {
  using Outcome = CLProtocol::ProbeReport::Outcome;
  const CLProtocol::ProbeReport& r = request.report;
  if (request.busy) return "in use by another program: " + request.failure;
  if (r.outcome == Outcome::kIdentityUnreadable)
    return "something answered at " + RatesText(r.baudBit) + " but its identity could not be read: " + r.detail;
  if (request.failed) return "the probe failed: " + request.failure;
  switch (r.outcome) {
    case Outcome::kCamera:
      return "camera " + request.serialNumber + " answered at " + RatesText(r.baudBit);
    case Outcome::kDamaged:
      return "something answered but every answer was damaged (" + std::to_string(r.damaged) +
             " damaged at " + RatesText(r.ratesProbed) + "): check the cable and the baud rate";
    case Outcome::kPendingOnly:
      return "the camera asked for more time " + std::to_string(r.pendings) +
             " time(s) and never answered: it is slower than the probe's time-out";
    case Outcome::kNoAnswer:
    case Outcome::kIdentityUnreadable:
      break;
  }
  return r.ratesProbed == 0 ? std::string("nothing answered") : "nothing answered at " + RatesText(r.ratesProbed);
}

bool Qualifies(const GenICam::gcstring& deviceIDTemplate) {
  return deviceIDTemplate.find("Runtime") != GenICam::gcstring::npos &&
         deviceIDTemplate.find("GenCP_MD_VC120_v3_0_OX.dll") != GenICam::gcstring::npos;
}

uint32_t ProbePort(void* pParam) {
  auto* request = static_cast<PortEnumParam*>(pParam);
  if (request == nullptr) return 0;
  request->answer = Answer::kNone;
  request->busy = false;
  request->failed = false;
  request->failure.clear();
  request->portTooLong = false;
  request->report = CLProtocol::ProbeReport{};
  GenICam::gcstring deviceID;
  try {
    const DiscoveryCalls& calls = CurrentDiscoveryCalls();
    deviceID = calls.ProbeDeviceWithReport != nullptr
                   ? calls.ProbeDeviceWithReport(request->portName, request->deviceIDTemplate, kProbeTimeout,
                                                 request->rates, &request->report)
                   : calls.ProbeDevice(request->portName, request->deviceIDTemplate, kProbeTimeout, request->rates);
  } catch (const GenICam::GenericException& e) {
    request->failed = true;
    request->failure = e.GetDescription();
    if (IsPortInUse(e)) {
      request->busy = true;
      BRINDLE_LOG(LOG_LEVEL_WARNING, kProbeFunction, "", "Port %s is in use by another program or handle: %s",
                  request->portName.c_str(), e.GetDescription());
    } else {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProbeFunction, "", "CCLPort::ProbeDevice failed : %s, PortName=[%s]",
                  e.GetDescription(), request->portName.c_str());
    }
    return 0;
  } catch (...) {
    request->failed = true;
    request->failure = "an error that is no GenICam error";
    BRINDLE_LOG(LOG_LEVEL_ERROR, kProbeFunction, "", "CCLPort::ProbeDevice failed unknown, PortName=[%s]",
                request->portName.c_str());
    return 0;
  }
  try {
    if (!deviceID.empty()) RecordIdentity(*request, deviceID);  // empty: nothing answered
    // Why nothing was found, for the log of a discovery that comes back empty.
    if (deviceID.empty())
      BRINDLE_LOG(LOG_LEVEL_DEBUG, kProbeFunction, "", "No camera on port %s: %s", request->portName.c_str(),
                  ProbeOutcomeText(*request).c_str());
  } catch (...) {
    request->answer = Answer::kNone;  // the probe ends here; nothing is recorded
  }
  return 0;
}

void RunProbes(std::vector<PortEnumParam>& requests, uint32_t workers) {
  if (workers == 0) workers = 1;
  ProbeRun run;
  run.requests = &requests;
  std::map<std::string, size_t> chainOf;
  for (size_t i = 0; i < requests.size(); ++i) {
    std::string group;
    try {
      group = CurrentDiscoveryCalls().GetPortConcurrencyGroup(requests[i].portName);
    } catch (...) {
      group = requests[i].portName;
    }
    const auto found = chainOf.find(group);
    if (found != chainOf.end()) {
      run.chains[found->second].push_back(i);
    } else {
      chainOf.emplace(group, run.chains.size());
      run.chains.push_back({i});
      run.groups.push_back(group);
    }
  }
  // With more chains than workers, the longest go first so that none is left for last.
  if (run.chains.size() > workers) {
    std::vector<size_t> order(run.chains.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return run.chains[a].size() > run.chains[b].size(); });
    std::vector<std::vector<size_t>> chains;
    std::vector<std::string> groups;
    for (size_t i : order) {
      chains.push_back(std::move(run.chains[i]));
      groups.push_back(std::move(run.groups[i]));
    }
    run.chains = std::move(chains);
    run.groups = std::move(groups);
  }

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

}  // namespace brindle::devctl
