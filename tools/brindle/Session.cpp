#include "Session.h"

#include <cstring>
#include <vector>

#include "Output.h"
#include "Status.h"

namespace brindle::cli {

void ApplyLogOptions(const Options& options) {
  if (options.logLevel >= 0) {
    Check(OX_CamL_SetLogDebugLevel(static_cast<uint32_t>(options.logLevel)), "setting the log level");
  }
  if (!options.logPath.empty()) {
    Check(OX_CamL_SetCamLinkLogPath(options.logPath.c_str()), "setting the log directory");
  }
}

CamL_DEV_INFO_LIST Discover(const Options& options) {
  if (!options.port.empty()) {
    CamL_SERIAL_PORT_LIST selection{};
    if (options.port.size() >= sizeof selection.chPortName[0]) {
      throw Failure(kExitUsage, "port name too long: " + options.port);
    }
    selection.nPortNum = 1;
    std::memcpy(selection.chPortName[0], options.port.data(), options.port.size());
    Check(OX_CamL_SetEnumSerialPorts(&selection), "limiting discovery to " + options.port);
  }
  CamL_DEV_INFO_LIST list{};
  Check(OX_CamL_EnumDevice(&list), "discovery");
  if (list.nDeviceNum > CAML_MAX_DEVICES) list.nDeviceNum = CAML_MAX_DEVICES;
  return list;
}

Camera::Camera(const Options& options) : m_options(options) {
  const CamL_DEV_INFO_LIST list = Discover(options);
  std::vector<const CamL_DEV_INFO*> matches;
  for (uint32_t i = 0; i < list.nDeviceNum; ++i) {
    const CamL_DEV_INFO& info = list.stDevInfo[i];
    if (!options.port.empty() && FieldText(info.chPortName) != options.port) continue;
    if (!options.serial.empty() && FieldText(info.chSerialNumber) != options.serial) continue;
    matches.push_back(&info);
  }
  if (matches.empty()) {
    std::string what = "no camera found";
    if (!options.port.empty()) what += " on port " + options.port;
    if (!options.serial.empty()) what += " with serial number " + options.serial;
    throw Failure(kExitNoCamera, what);
  }
  if (matches.size() > 1) {
    throw Failure(kExitNoCamera, std::to_string(matches.size()) +
                                     " cameras match; choose one with --port or --serial (see `brindle list`)");
  }
  m_stInfo = *matches.front();
  Check(OX_CamL_CreateHandle(&m_hHandle, options.log ? 1u : 0u, &m_stInfo), "creating a handle for " + Name());
}

Camera::~Camera() {
  if (m_bConnected) OX_CamL_DisConnectDevice(m_hHandle);
  if (m_hHandle != nullptr) OX_CamL_DestroyHandle(m_hHandle);
}

void Camera::Connect() {
  Check(OX_CamL_ConnectDevice(m_hHandle), "connecting to " + Name());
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

bool Camera::IsConnected() const { return OX_CamL_IsDeviceConnected(m_hHandle) != 0; }

std::string Camera::Name() const {
  return Printable(FieldText(m_stInfo.chPortName)) + " (" + Printable(FieldText(m_stInfo.chSerialNumber)) + ")";
}

}  // namespace brindle::cli
