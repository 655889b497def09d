/*
 * Finds, opens, connects and releases a camera through the library, and puts failed searches into
 * words. Camera chooses its device in the constructor, either through Discover and Wanted or by a
 * key the library looks up itself; Open then fills the handle, the device information and the port
 * name that later calls use. Connect comes after that, and Close undoes both steps in reverse.
 * LogSession holds a handle of its own to keep the library's log running. Discover caps the counts
 * it returns, which the loops over cameras and ports rely on.
 */
#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "BrindleExt.h"
#include "Commands.h"
#include "ConnectProgress.h"
#include "Output.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// Where the library's handle start puts its files unless the host names a folder.
constexpr const char* kDefaultLogFolder = "RoDAVOdi";
constexpr const char* kLogFileName = "Brindle_00.log";
// Every rate bit of the interface: a scan probes them all.
constexpr uint32_t kEveryRate = 0xFF;
// The bootstrap register of the camera's user-defined name.
constexpr uint64_t kUserNameAddress = 0x0184;
constexpr uint32_t kUserNameSize = 64;

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

LogSession::LogSession(const Options& options) {
  // A negative level means that none was chosen. A chosen level is applied even when no log file
  // is asked for.
  if (options.logLevel >= 0) {
    Check(OX_CamL_SetLogDebugLevel(static_cast<uint32_t>(options.logLevel)), "setting the log level");
  }
  if (!options.log && options.logPath.empty()) return;
  std::string folder = kDefaultLogFolder;
  if (!options.logPath.empty()) {
    folder = options.logPath;
    // Has to come before the handle is created, because the handle start is what places the files.
    Check(OX_CamL_SetCamLinkLogPath(folder.c_str()), "setting the log folder");
  }
  // A zeroed device is enough here: this handle is not used to reach a camera, and it is held
  // until destruction.
  CamL_DEV_INFO nothing{};
  Check(OX_CamL_CreateHandle(&m_hHandle, 1, &nothing), "starting the library's logger");
  m_strFile = (std::filesystem::path(Absolute(folder)) / kLogFileName).string();
}

LogSession::~LogSession() {
  if (m_hHandle != nullptr) OX_CamL_DestroyHandle(m_hHandle);
}

std::string ResolvePort(const std::string& given) {
  CamL_SERIAL_PORT_LIST ports{};
  Check(OX_CamL_GetSerialPortList(&ports), "listing the serial ports");
  const uint32_t count = ports.nPortNum > CAML_MAX_PORTS ? CAML_MAX_PORTS : ports.nPortNum;
  // Exact names are tried over the whole list first, so that an earlier entry SamePort would
  // accept cannot win over the port as typed. The second pass returns the listed spelling, not the
  // given one.
  for (uint32_t i = 0; i < count; ++i) {
    if (FieldText(ports.chPortName[i]) == given) return given;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::string listed = FieldText(ports.chPortName[i]);
    if (SamePort(given, listed)) return listed;
  }
  throw Failure(kExitNoCamera, "unknown port " + Printable(given) +
                                   ": the library does not list it (see `brindle ports`; other ports go in "
                                   "BRINDLE_SERIAL_PORTS)");
}

Discovery Discover(const Options& options, const std::string& port) {
  Discovery found;
  found.result = std::make_shared<BRINDLE_DISCOVERY>();
  BRINDLE_DISCOVERY& result = *found.result;
  result.nSize = sizeof(BRINDLE_DISCOVERY);
  const char* ports[] = {port.c_str()};
  Check(Brindle_DiscoverCameras(port.empty() ? nullptr : ports, port.empty() ? 0 : 1,
                                options.everyRate ? kEveryRate : 0, options.firstRate, 0, &result),
        "discovery");
  result.nCameraNum = std::min<uint32_t>(result.nCameraNum, CAML_MAX_DEVICES);
  result.nPortNum = std::min<uint32_t>(result.nPortNum, BRINDLE_MAX_DISCOVERY_PORTS);
  // One port alone is probed at every rate it supports.
  found.everyRate = options.everyRate || !port.empty();
  // A busy port is a failure here when it was the one asked for; in a wider search it stays in the
  // result as one outcome among the others.
  if (!port.empty()) {
    for (uint32_t i = 0; i < result.nPortNum; ++i) {
      if (result.stPorts[i].nOutcome == BRINDLE_PROBE_BUSY) {
        throw Failure(kExitPortInUse, "port " + Printable(port) + " is in use by another program");
      }
    }
  }
  return found;
}

bool Wanted(const Options& options, const BRINDLE_CAMERA_INFO& camera) {
  // An empty option leaves its test out, so with neither given every camera passes. The raw field
  // text is compared, not its Printable form.
  if (!options.serial.empty() && FieldText(camera.stDevInfo.chSerialNumber) != options.serial) return false;
  if (!options.name.empty() && FieldText(camera.chUserDefinedName) != options.name) return false;
  return true;
}

// One-word counterparts of the sentences in PortOutcomeText; unlike there, a port that was not
// probed and an unrecognised value are told apart.
const char* PortOutcomeName(uint32_t outcome) {
  switch (outcome) {
    case BRINDLE_PROBE_CAMERA: return "camera";
    case BRINDLE_PROBE_CONNECTED_HERE: return "connectedHere";
    case BRINDLE_PROBE_BUSY: return "busy";
    case BRINDLE_PROBE_NO_ANSWER: return "noAnswer";
    case BRINDLE_PROBE_DAMAGED: return "damaged";
    case BRINDLE_PROBE_PENDING_ONLY: return "pendingOnly";
    case BRINDLE_PROBE_IDENTITY_UNREADABLE: return "identityUnreadable";
    case BRINDLE_PROBE_FAILED: return "failed";
    case BRINDLE_PROBE_NOT_PROBED: return "notProbed";
    default: return "unknown";
  }
}

namespace {

// The part of the library's detail after its own lead-in ("the probe failed: <why>" gives <why>).
std::string DetailAfter(const std::string& detail, const std::string& lead) {
  // The lead may stand anywhere in detail, and everything up to its end is dropped. Without it the
  // whole detail is kept, so the reason is not lost.
  const size_t at = detail.find(lead);
  return at == std::string::npos ? detail : detail.substr(at + lead.size());
}

// The leading blank belongs to the phrase, so an empty mask leaves no gap in the sentence. The
// bits for 9600 and 19200 give " at 9600 19200 baud".
std::string RatesPhrase(uint32_t mask) { return mask == 0 ? "" : " at " + BaudRatesText(mask) + " baud"; }

}  // namespace

std::string PortOutcomeText(const BRINDLE_DISCOVERY& found, const BRINDLE_PORT_RESULT& port) {
  const std::string name = Printable(FieldText(port.chPortName));
  const std::string detail = Printable(FieldText(port.chDetail));
  std::string serial = "?";
  // nCamera indexes the cameras in found, so port has to come from the same discovery. A negative
  // or too large index leaves the serial number as "?".
  if (port.nCamera >= 0 && static_cast<uint32_t>(port.nCamera) < found.nCameraNum) {
    serial = Printable(FieldText(found.stCameras[port.nCamera].stDevInfo.chSerialNumber));
  }
  // Where something answered, the sentence names the rate of the answer (nBaudrate); where nothing
  // usable came, it names the rates tried (nRatesProbed).
  switch (port.nOutcome) {
    case BRINDLE_PROBE_CAMERA:
      return "camera " + serial + " answered on " + name + RatesPhrase(port.nBaudrate);
    case BRINDLE_PROBE_CONNECTED_HERE:
      return "camera " + serial + " on " + name + " is connected by this process";
    case BRINDLE_PROBE_BUSY:
      return "port " + name + " is in use by another program (" + DetailAfter(detail, "in use by another program: ") + ")";
    case BRINDLE_PROBE_NO_ANSWER:
      return "nothing answered on " + name + RatesPhrase(port.nRatesProbed);
    case BRINDLE_PROBE_DAMAGED:
      return "something answered on " + name + " but every answer was damaged: check the cable and the baud rate (" +
             std::to_string(port.nDamaged) + " damaged" + RatesPhrase(port.nRatesProbed) + ")";
    case BRINDLE_PROBE_PENDING_ONLY:
      return "the camera on " + name + " only asked for more time (" + std::to_string(port.nPending) +
             " pending acknowledges) and never answered: it is slower than the probe's time-out";
    case BRINDLE_PROBE_IDENTITY_UNREADABLE:
      return "something answered on " + name + RatesPhrase(port.nBaudrate) + " but its identity could not be read: " +
             DetailAfter(detail, "could not be read: ");
    case BRINDLE_PROBE_FAILED:
      return "the probe of " + name + " failed: " + DetailAfter(detail, "the probe failed: ");
    default:
      return name + " was " + (detail.empty() ? std::string("not probed") : detail);
  }
}

std::string NoCameraText(const Options& options, const std::string& port, const Discovery& found) {
  std::string text = "no camera found";
  if (!port.empty()) text += " on port " + Printable(port);
  if (!options.serial.empty()) text += " with serial number " + Printable(options.serial);
  if (!options.name.empty()) text += " named " + Printable(options.name);
  const BRINDLE_DISCOVERY& result = *found.result;
  if (result.nPortNum == 0) text += ": there is no port to probe";
  for (uint32_t i = 0; i < result.nPortNum; ++i) {
    text += (i == 0 ? ": " : "; ") + PortOutcomeText(result, result.stPorts[i]);
  }
  if (!found.everyRate) text += "; not every baud rate was probed: `brindle scan` probes every rate on every port";
  return text;
}

std::vector<LinkCounter> LinkCounters(const BRINDLE_LINK_STATS& s) {
  return {{"Exchanges", "exchanges", s.nExchanges}, {"Resends", "resends", s.nResends},
          {"Damaged", "damaged", s.nDamaged},       {"Timeouts", "timeouts", s.nTimeouts},
          {"Pending", "pending", s.nPending},       {"RateChanges", "rateChanges", s.nRateChanges},
          {"Losses", "losses", s.nLosses},          {"Reconnects", "reconnects", s.nReconnects}};
}

Camera::Camera(const Options& options) : m_options(options) {
  const std::string port = options.port.empty() ? "" : ResolvePort(options.port);
  // A serial number given next to a port or a name can be checked after opening, as the end of
  // this constructor does. A name next to a port has no such check there, so that pair goes
  // through discovery, where Wanted compares the name.
  const bool byPortAndName = !port.empty() && !options.name.empty();
  if (byPortAndName || (port.empty() && options.serial.empty() && options.name.empty())) {
    // No key the library opens by alone: the cameras a discovery finds, exactly one of them wanted.
    const Discovery found = Discover(options, port);
    const BRINDLE_DISCOVERY& result = *found.result;
    std::vector<const BRINDLE_CAMERA_INFO*> matches;
    for (uint32_t i = 0; i < result.nCameraNum; ++i) {
      if (Wanted(options, result.stCameras[i])) matches.push_back(&result.stCameras[i]);
    }
    if (matches.empty()) throw Failure(kExitNoCamera, NoCameraText(options, port, found));
    if (matches.size() > 1) {
      std::string text = std::to_string(matches.size()) + " cameras match; choose one with --port, --serial or --name:";
      for (const BRINDLE_CAMERA_INFO* c : matches) {
        text += " " + Printable(FieldText(c->chPortName)) + " (" + Printable(FieldText(c->stDevInfo.chSerialNumber)) + ")";
      }
      throw Failure(kExitNoCamera, text);
    }
    const BRINDLE_CAMERA_INFO& chosen = *matches.front();
    Open(BRINDLE_OPEN_BY_PORT, FieldText(chosen.chPortName), chosen.nBaudrate);
    // Time passes between the discovery and the opening, and the port alone does not prove that
    // the same camera still answers.
    if (FieldText(m_stInfo.chSerialNumber) != FieldText(chosen.stDevInfo.chSerialNumber)) {
      // An exception leaving the constructor means that ~Camera will not run, so the handle has to
      // be released here.
      Close();
      throw Failure(kExitNoCamera, "the camera on " + Printable(FieldText(chosen.chPortName)) + " changed: serial number " +
                                       Printable(FieldText(chosen.stDevInfo.chSerialNumber)) + " was found, " +
                                       Printable(FieldText(m_stInfo.chSerialNumber)) + " answers now");
    }
    return;
  }
  if (!port.empty()) {
    Open(BRINDLE_OPEN_BY_PORT, port, options.firstRate);
  } else if (!options.name.empty()) {
    Open(BRINDLE_OPEN_BY_USER_NAME, options.name, options.firstRate);
  } else {
    Open(BRINDLE_OPEN_BY_SERIAL, options.serial, options.firstRate);
  }
  // Opening by port or by name has not looked at the serial number, so it is compared now. As
  // above, the handle is closed before the throw.
  if (!options.serial.empty() && FieldText(m_stInfo.chSerialNumber) != options.serial) {
    const std::string other = Printable(FieldText(m_stInfo.chSerialNumber));
    Close();
    std::string text = "no camera found";
    if (!port.empty()) text += " on port " + Printable(port);
    text += " with serial number " + Printable(options.serial);
    if (!options.name.empty()) text += " named " + Printable(options.name);
    throw Failure(kExitNoCamera, text + ": the camera there has serial number " + other);
  }
}

void Camera::Open(uint32_t by, const std::string& key, uint32_t firstRate) {
  const uint32_t status = Brindle_CreateHandleFor(&m_hHandle, by, key.c_str(), m_options.everyRate ? kEveryRate : 0,
                                                  firstRate, 0, &m_stInfo);
  if (status == CAML_STATUS_OK) {
    m_strPort = FieldText(m_stInfo.chPortName).empty() ? key : FieldText(m_stInfo.chPortName);
    return;
  }
  // Cleared so that Close has nothing to destroy after a failed open.
  m_hHandle = nullptr;
  // Taken now, since the discovery further down makes new library calls before this text is used.
  std::string lastError = LastErrorText();
  const std::string why = LastErrorReason(status, lastError);
  if (status == CAML_STATUS_PORT_IN_USE) {
    const std::string message = by == BRINDLE_OPEN_BY_PORT ? "port " + Printable(key) + " is in use by another program"
                                                           : Printable(why);
    throw Failure(kExitPortInUse, message, status, std::move(lastError));
  }
  if (status == CAML_STATUS_CONNECT_FAILED || status == CAML_STATUS_BAD_PARAMETER) {
    // Each port's outcome in this tool's words, from a discovery as the library made it.
    const std::string port = by == BRINDLE_OPEN_BY_PORT ? key : "";
    const Discovery again = Discover(m_options, port);
    bool seen = false;
    // If the wanted camera does turn up this time, "no camera found" would contradict the result,
    // so the library's reason for the failed open is given instead.
    for (uint32_t i = 0; i < again.result->nCameraNum; ++i) seen = seen || Wanted(m_options, again.result->stCameras[i]);
    const std::string message = seen ? Printable(why) : NoCameraText(m_options, port, again);
    throw Failure(kExitNoCamera, message, status, std::move(lastError));
  }
  throw Failure(kExitFailed, FailureText("choosing the camera", status, lastError), status, std::move(lastError));
}

void Camera::Close() {
  // Disconnecting needs the handle, so it comes before destroying it. Resetting the flag and the
  // handle makes a second call do nothing, as when the destructor follows an explicit Close. The
  // results are ignored because this also runs in the destructor, which must not throw.
  if (m_bConnected) OX_CamL_DisConnectDevice(m_hHandle);
  m_bConnected = false;
  if (m_hHandle != nullptr) OX_CamL_DestroyHandle(m_hHandle);
  m_hHandle = nullptr;
}

Camera::~Camera() { Close(); }

void Camera::Connect() {
  // A first download of the description, and an upgrade's file, at the fastest rate both ends take.
  Brindle_SetFastTransfers(m_hHandle, m_options.keepBaud ? 0 : 1);
  uint32_t status = CAML_STATUS_OK;
  bool interrupted = false;
  {
    // A download of the description can take minutes: shown while it runs, and Ctrl-C cancels it
    // instead of ending the process inside it.
    const InterruptScope ctrlC;
    ConnectProgress progress(m_hHandle, Name());
    status = OX_CamL_ConnectDevice(m_hHandle);
    interrupted = progress.Stop(status == CAML_STATUS_OK);
  }
  // Recorded before the interrupt is looked at: if the connection succeeded and Ctrl-C came too,
  // the throw below still leaves Close with a connection to end.
  if (status == CAML_STATUS_OK) m_bConnected = true;
  // Comes ahead of the status checks, so a cancelled connection is reported as interrupted and not
  // as a failure to connect.
  if (interrupted) throw Failure(kExitInterrupted, "interrupted while connecting to " + Name());
  if (status == CAML_STATUS_PORT_IN_USE) {
    std::string lastError = LastErrorText();
    throw Failure(kExitPortInUse, "port " + Port() + " is in use by another program", status, std::move(lastError));
  }
  Check(status, "connecting to " + Name());
  m_bConnected = true;
  if (m_options.serialTimeout >= 0) {
    Check(OX_CamL_SetSerialTimeOut(m_hHandle, static_cast<uint32_t>(m_options.serialTimeout)),
          "setting the serial time-out");
  }
}

void Camera::Disconnect() {
  if (!m_bConnected) return;
  // Cleared before the call, so that a failure reported through Check does not make Close
  // disconnect a second time. The handle itself stays until Close.
  m_bConnected = false;
  Check(OX_CamL_DisConnectDevice(m_hHandle), "disconnecting from " + Name());
}

uint32_t Camera::Reconnect() {
  const uint32_t status = Brindle_Reconnect(m_hHandle, 0);
  // The status is returned and not thrown, so the caller decides what follows. On failure the flag
  // keeps its value, and Close still ends a connection it records.
  if (status == CAML_STATUS_OK) m_bConnected = true;
  return status;
}

std::string Camera::UserDefinedName() const {
  // One zero byte more than is read, so a name filling all 64 bytes still ends. A failed read
  // gives "", the same as an empty name.
  char name[kUserNameSize + 1] = {};
  if (OX_CamL_ReadMem(m_hHandle, name, kUserNameAddress, kUserNameSize) != CAML_STATUS_OK) return "";
  return name;
}

// Asks the library for the present state; m_bConnected records that Close still has a disconnect
// to make.
bool Camera::IsConnected() const { return m_hHandle != nullptr && OX_CamL_IsDeviceConnected(m_hHandle) != 0; }

std::string Camera::Port() const { return Printable(m_strPort); }

std::string Camera::Name() const { return Port() + " (" + Printable(FieldText(m_stInfo.chSerialNumber)) + ")"; }

}  // namespace brindle::cli
