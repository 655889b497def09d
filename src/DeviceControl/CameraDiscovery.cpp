/*
 * Finds cameras by probing serial ports with the module's device ID templates, and picks a single
 * camera by port, serial number or user name. DiscoverCameras reports ports held by this process
 * without probing them, queues the others as requests, runs the requests and then copies the
 * answers into the caller's fixed-size result. CDiscoveryBuilder owns the filling of that result,
 * so rows and camera records stay linked by index. ChooseCamera runs such a discovery, filters its
 * records and succeeds only when exactly one camera matches and can be opened from its record.
 */
#include "DeviceControl/FastLink.h"
#include "DeviceControl/CameraDiscovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "DeviceControl/DeviceText.h"
#include "DeviceControl/DiscoveryCalls.h"
#include "DeviceControl/DiscoveryOptions.h"
#include "DeviceControl/DiscoveryProbes.h"
#include "DeviceControl/HandleConnections.h"
#include "Log/Logger.h"

namespace brindle::devctl {

namespace {

constexpr const char* kDiscover = "Brindle_DiscoverCameras";
constexpr uint32_t kAllRates = 0xFF;

// bit & (bit - 1) clears the lowest set bit, so it is 0 for a single bit: 0x08 & 0x07 gives 0 and
// passes, 0x0C & 0x0B gives 0x08 and fails. 0x100 is a single bit too, but lies outside kAllRates.
bool OneRateBit(uint32_t bit) { return bit != 0 && (bit & (bit - 1)) == 0 && (bit & kAllRates) == bit; }

// A zero-terminated copy, cut to the field.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  // One place is kept for the zero: a field of 8 takes at most 7 characters.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Two names of one port should give one key. When the key cannot be had the name itself serves, so
// that port is only recognised under the same spelling.
std::string KeyOf(const std::string& port) {
  try {
    return std::string(CLProtocol::CCLPort::GetPortKey(port).c_str());
  } catch (...) {
    return port;
  }
}

// One row per port, in the order the ports were asked for (or listed).
struct PortRow {
  std::string name;
  // Decides whether two names mean the same row; the name is kept as first given.
  std::string key;
  // Points into the caller's result, which must outlive the builder.
  BRINDLE_PORT_RESULT* result = nullptr;
};

// Fills a BRINDLE_DISCOVERY within its fixed arrays. Rows and cameras are only ever appended, so
// pointers and indexes given out stay valid while the builder works.
class CDiscoveryBuilder {
 public:
  CDiscoveryBuilder(BRINDLE_DISCOVERY& result) : m_result(result) {
    // nSize is the caller's own entry and is carried over the clearing; everything else starts at
    // zero, which later code relies on for counts, flags and empty texts.
    const uint32_t size = result.nSize;
    std::memset(&result, 0, sizeof(result));
    result.nSize = size;
  }

  // The row of port, added when it is new (false: no room for another row).
  BRINDLE_PORT_RESULT* Row(const std::string& port, const std::string& key) {
    // A known key returns its row even when the array is full, so later templates still reach the
    // ports they share with earlier ones.
    for (PortRow& row : m_rows)
      if (row.key == key) return row.result;
    if (m_result.nPortNum >= BRINDLE_MAX_DISCOVERY_PORTS) return nullptr;
    BRINDLE_PORT_RESULT& r = m_result.stPorts[m_result.nPortNum++];
    CopyText(r.chPortName, port);
    r.nOutcome = BRINDLE_PROBE_NOT_PROBED;
    // 0 is a valid camera index, so -1 stands for no camera.
    r.nCamera = -1;
    m_rows.push_back({port, key, &r});
    return &r;
  }

  // Pointer difference, valid only for a row that lies in this result's stPorts.
  uint32_t RowIndex(const BRINDLE_PORT_RESULT* row) const {
    return static_cast<uint32_t>(row - m_result.stPorts);
  }

  // A camera record, or null when the list is full.
  BRINDLE_CAMERA_INFO* AddCamera(BRINDLE_PORT_RESULT* row) {
    // The row and the record point at each other: for the first camera, found on the third port,
    // the row gets nCamera 0 and the record nPort 2. When the list is full the row is left
    // untouched and keeps -1.
    if (m_result.nCameraNum >= CAML_MAX_DEVICES) return nullptr;
    BRINDLE_CAMERA_INFO& c = m_result.stCameras[m_result.nCameraNum];
    row->nCamera = static_cast<int32_t>(m_result.nCameraNum);
    c.nPort = RowIndex(row);
    CopyText(c.chPortName, row->chPortName);
    ++m_result.nCameraNum;
    return &c;
  }

 private:
  BRINDLE_DISCOVERY& m_result;
  std::vector<PortRow> m_rows;
};

void Detail(BRINDLE_PORT_RESULT& row, const std::string& text) { CopyText(row.chDetail, text); }

// The held port's camera as found here.
void ReportHeld(CDiscoveryBuilder& builder, BRINDLE_PORT_RESULT* row, const HeldPort& held) {
  // The outcome is set before a record is asked for, so the row tells the truth about the port
  // even when the camera list is full.
  row->nOutcome = BRINDLE_PROBE_CONNECTED_HERE;
  row->nBaudrate = held.baudBit;
  Detail(*row, "held by a handle of this process");
  BRINDLE_CAMERA_INFO* camera = builder.AddCamera(row);
  if (camera == nullptr) {
    Detail(*row, "held by a handle of this process; the camera list is full");
    return;
  }
  camera->stDevInfo = held.info;
  camera->nFlags = BRINDLE_CAMERA_CONNECTED_HERE;
  // The device record has no port name although the handle knows one, so the flag tells the host
  // to take the name from chPortName of the camera record.
  if (FieldLen(held.info.chPortName, sizeof held.info.chPortName) == 0 && !held.portName.empty())
    camera->nFlags |= BRINDLE_CAMERA_LONG_PORT;
  camera->nBaudrate = held.baudBit;
  CopyText(camera->chUserDefinedName, held.userName);
}

// A probe's answer into its row and, for a camera, a record.
void ReportProbe(CDiscoveryBuilder& builder, BRINDLE_PORT_RESULT* row, const PortEnumParam& request) {
  using Outcome = CLProtocol::ProbeReport::Outcome;
  const CLProtocol::ProbeReport& r = request.report;
  if (row->nOutcome == BRINDLE_PROBE_CAMERA) return;  // a second template found it too
  // A port has one row but may be probed once per template, so these three add up: rates 0x03 and
  // 0x0C give 0x0F, and 1 and 2 damaged answers give 3. Baud rate, detail and outcome are those of
  // the latest report.
  row->nRatesProbed |= r.ratesProbed;
  row->nDamaged += r.damaged;
  row->nPending += r.pendings;
  row->nBaudrate = r.baudBit;
  Detail(*row, ProbeOutcomeText(request));
  // The order decides when several conditions hold: a busy port is reported as busy whatever else
  // the report says, and an unreadable identity goes before a general failure, as it tells more.
  if (request.answer == Answer::kNone) {
    if (request.busy)
      row->nOutcome = BRINDLE_PROBE_BUSY;
    else if (r.outcome == Outcome::kIdentityUnreadable)
      row->nOutcome = BRINDLE_PROBE_IDENTITY_UNREADABLE;
    else if (request.failed)
      row->nOutcome = BRINDLE_PROBE_FAILED;
    else if (r.outcome == Outcome::kDamaged)
      row->nOutcome = BRINDLE_PROBE_DAMAGED;
    else if (r.outcome == Outcome::kPendingOnly)
      row->nOutcome = BRINDLE_PROBE_PENDING_ONLY;
    else
      row->nOutcome = BRINDLE_PROBE_NO_ANSWER;
    return;
  }
  // Set before the record is added: with a full list the row still says that a camera is there,
  // while nCamera stays -1 and the detail explains why.
  row->nOutcome = BRINDLE_PROBE_CAMERA;
  BRINDLE_CAMERA_INFO* camera = builder.AddCamera(row);
  if (camera == nullptr) {
    Detail(*row, ProbeOutcomeText(request) + "; not listed: the camera list is full");
    return;
  }
  camera->nBaudrate = r.baudBit;
  CopyText(camera->chUserDefinedName, r.userName);
  if (request.answer == Answer::kEntry) {
    camera->stDevInfo = request.entry;
  } else if (request.portTooLong) {
    camera->stDevInfo = request.entry;  // every field but the port
    camera->nFlags |= BRINDLE_CAMERA_LONG_PORT;
  } else {
    // stDevInfo keeps the zeros from the builder's start; ChooseCamera looks at this flag to
    // refuse such a record.
    camera->nFlags |= BRINDLE_CAMERA_NO_TEXT;
  }
}

// Joins the rows into one line, such as "no camera found: COM1: <detail>; COM2: <detail>".
std::string Summary(const BRINDLE_DISCOVERY& result) {
  std::string text = "no camera found";
  if (result.nPortNum == 0) return text + ": no port to probe";
  text += ":";
  for (uint32_t i = 0; i < result.nPortNum; ++i) {
    const BRINDLE_PORT_RESULT& row = result.stPorts[i];
    text += std::string(i == 0 ? " " : "; ") + row.chPortName + ": " + row.chDetail;
  }
  return text;
}

}  // namespace

// Finding no camera is not a failure: the status is still CAML_STATUS_OK, and summary is written
// only in that case. The early error returns come before the builder, so they leave result as the
// caller passed it.
CAML_STATUS DiscoverCameras(const CameraDiscoveryArgs& args, BRINDLE_DISCOVERY& result, std::string& summary) {
  // 0 passes for both values: no mask and no preferred first rate. The mask may combine bits, the
  // first rate must be one bit.
  if ((args.rateMask & ~kAllRates) != 0 || (args.firstRate != 0 && !OneRateBit(args.firstRate))) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscover, "",
                "Rate mask 0x%X or first rate 0x%X is not made of baud-rate bits 0x1..0x80.", args.rateMask,
                args.firstRate);
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (args.workers > kMaxDiscoveryWorkers) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscover, "", "%u workers asked for, at most %u run.", args.workers,
                kMaxDiscoveryWorkers);
    return CAML_STATUS_BAD_PARAMETER;
  }
  GenICam::gcstring_vector listed;
  GenICam::gcstring_vector templates;
  try {
    // The port list is asked for only when every port is wanted; the templates are needed either
    // way. An exception from either call ends the discovery.
    if (args.everyPort) CurrentDiscoveryCalls().GetPortIDs(listed);
    CurrentDiscoveryCalls().GetDeviceIDTemplates(templates);
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscover, "", "The module cannot list its %s.",
                args.everyPort ? "ports or templates" : "templates");
    return CAML_STATUS_UNKNOWN_ERROR;
  }
  std::vector<std::string> ports;
  if (args.everyPort)
    for (const GenICam::gcstring& id : listed) ports.emplace_back(id.c_str());
  else
    ports = args.ports;

  // The result is cleared here.
  CDiscoveryBuilder builder(result);
  // Taken once, so each template sees the same set of held ports.
  const std::vector<HeldPort> held = HeldPorts();
  CLProtocol::CCLPort::ProbeRates rates;
  rates.first = args.firstRate;
  // Without a mask, a single port is tried at all rates (0xFF), while two or more ports pass on 0.
  // The count is of names as given, before empty and repeated ones are dropped.
  rates.mask = args.rateMask != 0 ? args.rateMask : (ports.size() == 1 ? kAllRates : 0);

  // The requests, in the order of the templates and the ports; one row per port.
  std::vector<PortEnumParam> requests;
  // Runs parallel to requests: rowOf[i] is the row for requests[i], so both must always be
  // appended together.
  std::vector<BRINDLE_PORT_RESULT*> rowOf;
  // Each template passes the held ports again; without this mark, two templates would list a held
  // camera twice.
  std::vector<bool> reported(ports.size(), false);
  for (const GenICam::gcstring& deviceIDTemplate : templates) {
    if (!Qualifies(deviceIDTemplate)) continue;
    // Starts empty for each template, so a port is probed once per template and not just once in
    // all.
    std::vector<std::string> keys;  // two names of one port give one probe
    for (size_t i = 0; i < ports.size(); ++i) {
      const std::string& port = ports[i];
      if (port.empty()) continue;
      const std::string key = KeyOf(port);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      BRINDLE_PORT_RESULT* row = builder.Row(port, key);
      // The port has no row to report in, so the log is its only trace.
      if (row == nullptr) {
        BRINDLE_LOG(LOG_LEVEL_WARNING, kDiscover, "", "Port %s not probed: the result holds %u ports.", port.c_str(),
                    BRINDLE_MAX_DISCOVERY_PORTS);
        continue;
      }
      // The size includes the terminating zero, hence >=. The row exists already, with the name
      // cut and the outcome still BRINDLE_PROBE_NOT_PROBED.
      if (port.size() >= BRINDLE_PORT_NAME_SIZE) {
        BRINDLE_LOG(LOG_LEVEL_WARNING, kDiscover, "", "Port %s not probed: its name has %d characters, at most %u fit.",
                    port.c_str(), static_cast<int>(port.size()), BRINDLE_PORT_NAME_SIZE - 1);
        Detail(*row, "not probed: the name has " + std::to_string(port.size()) + " characters, at most " +
                         std::to_string(BRINDLE_PORT_NAME_SIZE - 1) + " fit");
        continue;
      }
      // Compared by key, so a port held under another of its names is found too and no probe is
      // sent to it.
      const auto own = std::find_if(held.begin(), held.end(), [&](const HeldPort& h) { return h.portKey == key; });
      if (own != held.end()) {
        if (!reported[i]) ReportHeld(builder, row, *own);
        reported[i] = true;
        continue;
      }
      // The limit counts requests over all templates. A port already queued for an earlier
      // template has this detail replaced by ReportProbe later, so it stays only on ports that
      // were not probed at all.
      if (requests.size() >= kMaxProbes) {
        Detail(*row, "not probed: a discovery runs at most " + std::to_string(kMaxProbes) + " probes");
        continue;
      }
      PortEnumParam request;
      request.portName = port;
      request.deviceIDTemplate = deviceIDTemplate.c_str();
      request.rates = rates;
      // A camera left raised by a process that ended mid-transfer listens at the rate its marker names.
      if (request.rates.first == 0) request.rates.first = brindle::devctl::MarkedRate(request.portName);
      requests.push_back(std::move(request));
      rowOf.push_back(row);
    }
  }

  RunProbes(requests, args.workers == 0 ? kMaxDiscoveryWorkers : args.workers);
  // Answers are copied in request order after the probes have run, so camera indexes follow the
  // templates and ports, not which probe finished first. It also keeps the builder out of the
  // probes' work.
  for (size_t i = 0; i < requests.size(); ++i) ReportProbe(builder, rowOf[i], requests[i]);
  if (result.nCameraNum == 0) summary = Summary(result);
  return CAML_STATUS_OK;
}

namespace {

// The phrases must read well in both messages of ChooseCamera: "no camera found on port COM3" and
// "2 cameras are named Left".
const char* ByWhat(uint32_t by) {
  return by == BRINDLE_OPEN_BY_PORT ? "on port" : by == BRINDLE_OPEN_BY_SERIAL ? "with serial number" : "named";
}

// Gives for example "COM3 (serial number 123, named Left)"; the name part is dropped when it is
// empty.
std::string CameraText(const BRINDLE_CAMERA_INFO& c) {
  return std::string(c.chPortName) + " (serial number " + FieldText(c.stDevInfo.chSerialNumber) +
         (c.chUserDefinedName[0] != '\0' ? std::string(", named ") + c.chUserDefinedName : std::string()) + ")";
}

// Serial numbers and names must match exactly, case included. The record's name was cut to its
// field, so a longer key cannot match it.
bool Matches(uint32_t by, const std::string& key, const BRINDLE_CAMERA_INFO& c) {
  if (by == BRINDLE_OPEN_BY_SERIAL) return FieldText(c.stDevInfo.chSerialNumber) == key;
  if (by == BRINDLE_OPEN_BY_USER_NAME) return c.chUserDefinedName == key;
  return true;  // by port: the only port probed
}

// The listed port that `given` names (itself, a symlink to it, its COM name in another case); "".
std::string ListedPort(const std::string& given) {
  GenICam::gcstring_vector listed;
  CurrentDiscoveryCalls().GetPortIDs(listed);
  // The exact name is looked for first, which returns it unchanged and needs no keys. Only then
  // are keys compared, and the listed spelling is returned. Exceptions from GetPortIDs pass to the
  // caller.
  for (const GenICam::gcstring& id : listed)
    if (given == id.c_str()) return given;
  const std::string key = KeyOf(given);
  for (const GenICam::gcstring& id : listed)
    if (KeyOf(id.c_str()) == key) return id.c_str();
  return std::string();
}

}  // namespace

// chosen is written only on success; every failing path sets reason instead. The checks run from
// no match through several matches to a single match that cannot be opened, so the status names
// the first obstacle met.
CAML_STATUS ChooseCamera(uint32_t by, const char* key, uint32_t rateMask, uint32_t firstRate, ChosenCamera& chosen,
                         std::string& reason) {
  if (key == nullptr || key[0] == '\0' || by > BRINDLE_OPEN_BY_USER_NAME) {
    reason = key == nullptr || key[0] == '\0' ? "the key is null or empty" : "nBy is not a BRINDLE_OPEN_BY_ value";
    return CAML_STATUS_BAD_PARAMETER;
  }
  const std::string wanted = key;
  CameraDiscoveryArgs args;
  args.rateMask = rateMask;
  args.firstRate = firstRate;
  if (by == BRINDLE_OPEN_BY_PORT) {
    std::string port;
    try {
      port = ListedPort(wanted);
    } catch (...) {
      reason = "the module cannot list its ports";
      return CAML_STATUS_UNKNOWN_ERROR;
    }
    if (port.empty()) {
      reason = "unknown port " + wanted + ": the library does not list it (other ports go in BRINDLE_SERIAL_PORTS)";
      return CAML_STATUS_BAD_PARAMETER;
    }
    args.everyPort = false;
    // With just one port, DiscoverCameras tries all rates when rateMask is 0.
    args.ports = {port};
  }
  // On the heap, since the record holds its full port and camera arrays.
  auto result = std::make_unique<BRINDLE_DISCOVERY>();
  result->nSize = sizeof(BRINDLE_DISCOVERY);
  std::string summary;
  const CAML_STATUS status = DiscoverCameras(args, *result, summary);
  if (status != CAML_STATUS_OK) {
    reason = "discovery failed";
    return status;
  }
  std::vector<const BRINDLE_CAMERA_INFO*> matches;
  for (uint32_t i = 0; i < result->nCameraNum; ++i)
    if (Matches(by, wanted, result->stCameras[i])) matches.push_back(&result->stCameras[i]);
  if (matches.empty()) {
    std::string why;
    for (uint32_t i = 0; i < result->nPortNum; ++i) {
      const BRINDLE_PORT_RESULT& row = result->stPorts[i];
      // Only a search by port returns the busy status, as the wanted port is then known to be the
      // busy one. For a serial number or name, a busy port is just one more entry in the
      // explanation.
      if (by == BRINDLE_OPEN_BY_PORT && row.nOutcome == BRINDLE_PROBE_BUSY) {
        reason = "port " + std::string(row.chPortName) + " is in use by another program: " + row.chDetail;
        return CAML_STATUS_PORT_IN_USE;
      }
      // A row with a camera names the camera that was found but did not match; other rows give
      // their detail.
      why += std::string(why.empty() ? "" : "; ") + row.chPortName + ": " +
             (row.nCamera >= 0 ? "camera " + CameraText(result->stCameras[row.nCamera]) : std::string(row.chDetail));
    }
    reason = "no camera found " + std::string(ByWhat(by)) + " " + wanted + (why.empty() ? "" : " (" + why + ")");
    return CAML_STATUS_CONNECT_FAILED;
  }
  // Nothing is picked at random: the caller gets the whole list and must use a key that fits one
  // camera.
  if (matches.size() > 1) {
    reason = std::to_string(matches.size()) + " cameras are " + ByWhat(by) + " " + wanted + ":";
    for (const BRINDLE_CAMERA_INFO* c : matches) reason += " " + CameraText(*c) + ";";
    // Drops the semicolon after the last camera.
    reason.pop_back();
    return CAML_STATUS_BAD_PARAMETER;
  }
  const BRINDLE_CAMERA_INFO& camera = *matches.front();
  // Tested after the match, so the caller learns that the camera exists but is held, not that it
  // was not found.
  if ((camera.nFlags & BRINDLE_CAMERA_CONNECTED_HERE) != 0) {
    reason = "camera " + CameraText(camera) + " is held by another handle of this process";
    return CAML_STATUS_PORT_IN_USE;
  }
  // The device record is blank for such a camera, so there is nothing to hand over in chosen.info.
  if ((camera.nFlags & BRINDLE_CAMERA_NO_TEXT) != 0) {
    reason = "camera on " + std::string(camera.chPortName) + " gives an identity longer than its record holds";
    return CAML_STATUS_CONNECT_FAILED;
  }
  chosen.info = camera.stDevInfo;
  // Passed separately, because chosen.info lacks the port name for a camera flagged
  // BRINDLE_CAMERA_LONG_PORT.
  chosen.portName = camera.chPortName;
  return CAML_STATUS_OK;
}

}  // namespace brindle::devctl
