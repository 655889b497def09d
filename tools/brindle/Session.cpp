#include "Session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "BrindleExt.h"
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

std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

LogSession::LogSession(const Options& options) {
  if (options.logLevel >= 0) {
    Check(OX_CamL_SetLogDebugLevel(static_cast<uint32_t>(options.logLevel)), "setting the log level");
  }
  if (!options.log && options.logPath.empty()) return;
  std::string folder = kDefaultLogFolder;
  if (!options.logPath.empty()) {
    folder = options.logPath;
    Check(OX_CamL_SetCamLinkLogPath(folder.c_str()), "setting the log folder");
  }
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
  if (!port.empty()) {
    CamL_SERIAL_PORT_LIST selection{};
    if (port.size() >= sizeof selection.chPortName[0]) throw Failure(kExitUsage, "port name too long: " + port);
    selection.nPortNum = 1;
    std::memcpy(selection.chPortName[0], port.data(), port.size());
    Check(OX_CamL_SetEnumSerialPorts(&selection), "limiting discovery to " + port);
  }
  // Process-wide in the library: set for every discovery, so that each gets exactly its own.
  Check(Brindle_SetDiscoveryRates(options.everyRate ? kEveryRate : 0, options.firstRate), "choosing the rates to probe");
  Discovery found;
  Check(OX_CamL_EnumDevice(&found.list), "discovery");
  if (found.list.nDeviceNum > CAML_MAX_DEVICES) found.list.nDeviceNum = CAML_MAX_DEVICES;
  CamL_SERIAL_PORT_LIST busy{};
  if (Brindle_GetBusyPorts(&busy) == CAML_STATUS_OK) {
    const uint32_t count = busy.nPortNum > CAML_MAX_PORTS ? CAML_MAX_PORTS : busy.nPortNum;
    for (uint32_t i = 0; i < count; ++i) found.busyPorts.push_back(FieldText(busy.chPortName[i]));
  }
  if (!port.empty() && std::find(found.busyPorts.begin(), found.busyPorts.end(), port) != found.busyPorts.end()) {
    throw Failure(kExitPortInUse, "port " + Printable(port) + " is in use by another program");
  }
  return found;
}

std::string BusyText(const std::vector<std::string>& busyPorts) {
  std::string text;
  for (const std::string& busy : busyPorts) text += ", port " + Printable(busy) + " is in use by another program";
  return text;
}

Camera::Camera(const Options& options) : m_options(options) {
  const std::string port = options.port.empty() ? "" : ResolvePort(options.port);
  const Discovery found = Discover(options, port);
  const CamL_DEV_INFO_LIST& list = found.list;
  std::vector<const CamL_DEV_INFO*> matches;
  for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
    const CamL_DEV_INFO& info = list.stDevInfo[i];
    if (!port.empty() && FieldText(info.chPortName) != port) continue;
    if (!options.serial.empty() && FieldText(info.chSerialNumber) != options.serial) continue;
    matches.push_back(&info);
  }
  if (matches.empty()) {
    std::string what = "no camera found";
    if (!port.empty()) what += " on port " + Printable(port);
    if (!options.serial.empty()) what += " with serial number " + Printable(options.serial);
    throw Failure(kExitNoCamera, what + BusyText(found.busyPorts));
  }
  if (matches.size() > 1) {
    throw Failure(kExitNoCamera, std::to_string(matches.size()) +
                                     " cameras match; choose one with --port or --serial (see `brindle list`)");
  }
  m_stInfo = *matches.front();
  Check(OX_CamL_CreateHandle(&m_hHandle, 0, &m_stInfo), "creating a handle for " + Name());
}

Camera::~Camera() {
  if (m_bConnected) OX_CamL_DisConnectDevice(m_hHandle);
  if (m_hHandle != nullptr) OX_CamL_DestroyHandle(m_hHandle);
}

void Camera::Connect() {
  // A first download of the description, and an upgrade's file, at the fastest rate both ends take.
  Brindle_SetFastTransfers(m_hHandle, m_options.keepBaud ? 0 : 1);
  const uint32_t status = OX_CamL_ConnectDevice(m_hHandle);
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
  m_bConnected = false;
  Check(OX_CamL_DisConnectDevice(m_hHandle), "disconnecting from " + Name());
}

uint32_t Camera::Reconnect() {
  if (m_bConnected) OX_CamL_DisConnectDevice(m_hHandle);
  m_bConnected = false;
  if (m_hHandle != nullptr) OX_CamL_DestroyHandle(m_hHandle);
  m_hHandle = nullptr;
  uint32_t status = OX_CamL_CreateHandle(&m_hHandle, 0, &m_stInfo);
  if (status != CAML_STATUS_OK) {
    m_hHandle = nullptr;
    return status;
  }
  Brindle_SetFastTransfers(m_hHandle, m_options.keepBaud ? 0 : 1);
  status = OX_CamL_ConnectDevice(m_hHandle);
  if (status != CAML_STATUS_OK) return status;
  m_bConnected = true;
  if (m_options.serialTimeout >= 0) OX_CamL_SetSerialTimeOut(m_hHandle, static_cast<uint32_t>(m_options.serialTimeout));
  return CAML_STATUS_OK;
}

bool Camera::IsConnected() const { return m_hHandle != nullptr && OX_CamL_IsDeviceConnected(m_hHandle) != 0; }

std::string Camera::Port() const { return Printable(FieldText(m_stInfo.chPortName)); }

std::string Camera::Name() const { return Port() + " (" + Printable(FieldText(m_stInfo.chSerialNumber)) + ")"; }

}  // namespace brindle::cli
