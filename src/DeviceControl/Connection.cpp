// Connecting a camera: port, description file, node map, heartbeat; the port-only connection of the
// baud-rate calls, the port reset that undoes it, and disconnecting.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "DeviceControl/HandleConnections.h"
#include "DeviceControl/PortErrors.h"
#include "Log/Logger.h"
#include "Platform/FileSystem.h"

using brindle::devctl::FieldText;
using brindle::rt::CLockGuard;

namespace {

constexpr const char* kConnect = "CDeviceControl::ConnectDevice";
constexpr const char* kPortConnect = "CDeviceControl::CLPortConnectDevice";

constexpr CDeviceControl::ConnectStep kConnectStep = {kConnect, "[ConnectDevice]", "[ConnectDevice]GenICam error."};
constexpr CDeviceControl::ConnectStep kPortConnectStep = {kPortConnect, "[CLPortConnectDevice]",
                                                          "[CLPortConnectDevice]Genicam error."};

// Connect on a port object that is open already (a second connect, or a baud call after this
// handle's disconnect) restarts its link; a heartbeat or upgrade thread may be in a
// register access on it, so it runs under the port lock like those accesses.
void ConnectPort(CDeviceControl& dc) {
  struct HeldPortUpdate {
    CDeviceControl& dc;
    ~HeldPortUpdate() { dc.UpdateHeldPort(); }  // open or not, on every way out
  } update{dc};
  brindle::rt::CLockGuard lock(dc.m_csPortLock);
  dc.m_CLPort->Connect(dc.PortName(), GenICam::gcstring(dc.m_chDevID));
}

}  // namespace

CAML_STATUS CDeviceControl::ConnectDevice() {
  brindle::devctl::CConnectRun run(*m_pProgress);
  return run.Finish(RunConnect());
}

void CDeviceControl::StopIfCancelled() {
  if (m_pProgress->CancelRequested()) GC_THROW_RUNTIME("Port %s: the connect was cancelled", PortName().c_str());
}

void CDeviceControl::AbandonConnect() {
  BRINDLE_LOG(LOG_LEVEL_WARNING, kConnect, m_chDevName, "[ConnectDevice]Cancelled by the host; the port is closed.");
  (void)ResetPort();
  m_NodeMap.Release();
}

CAML_STATUS CDeviceControl::RunConnect() {
  if (m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName, "[ConnectDevice]m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  try {
    ConnectPort(*this);
    StopIfCancelled();

    char chFilePath[kPathSize] = {};
    CAML_STATUS status = GetDeviceXmlFile(FieldText(m_stDevInfo.chSerialNumber).c_str(), chFilePath);
    if (status != CAML_STATUS_OK) return status;
    StopIfCancelled();
    m_pProgress->SetPhase(brindle::devctl::CConnectProgress::kBuilding);
    status = LoadNodeMap(chFilePath);
    if (status != CAML_STATUS_OK) return status;
    if (const GenApi::INodeMap* map = m_NodeMap.GetNodeMap())
      for (const GenICam::gcstring& warning : map->GetLoadWarnings())
        BRINDLE_LOG(LOG_LEVEL_WARNING, kConnect, m_chDevName, "[ConnectDevice] Description: %s.", warning.c_str());

    if (!m_NodeMap.Connect(m_CLPort, "Device")) {
      MarkHandleConnected(false);
      BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName, "[ConnectDevice]Connect NodeMapRef Failed!");
      return CAML_STATUS_UNKNOWN_ERROR;
    }
    StopIfCancelled();  // the last moment: nothing is left to wait for afterwards
  } catch (...) {
    if (!m_pProgress->CancelRequested()) return ConnectFailureStatus(kConnectStep);
    std::string why = "the connect";
    try {
      throw;
    } catch (const GenICam::GenericException& e) {
      why = e.GetDescription();
    } catch (...) {
    }
    AbandonConnect();
    // The last record, so that the call's last-error text ends with it.
    const bool said = why.size() >= 9 && why.compare(why.size() - 9, 9, "cancelled") == 0;
    BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName, "[ConnectDevice] Fail:%s%s", why.c_str(),
                said ? "" : "; the connect was cancelled");
    return CAML_STATUS_CONNECT_FAILED;
  }

  MarkHandleConnected(true);
  if (m_hHeartBeatThread == nullptr) {
    if (m_evHeartBeatStop.Valid()) (void)m_evHeartBeatStop.Wait(0);  // drop a stop meant for an earlier run
    m_bConnected.store(1);  // before the thread starts, so that its first check sees it
    m_hHeartBeatThread = brindle::rt::StartThread(&CDeviceControl::HeartBeat, this);
    if (m_hHeartBeatThread == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName, "Start HeartBeat failed");
      m_bConnected.store(0);
    }
  }
  return CAML_STATUS_OK;
}

std::string CDeviceControl::PortName() const {
  return m_strLongPortName.empty() ? FieldText(m_stDevInfo.chPortName) : m_strLongPortName;
}

void CDeviceControl::SetLongPortName(const std::string& portName) {
  m_strLongPortName = portName;
  std::snprintf(m_chDevName, sizeof(m_chDevName), "%s(%s)", portName.c_str(),
                FieldText(m_stDevInfo.chSerialNumber).c_str());
}

void CDeviceControl::UpdateHeldPort() noexcept {
  try {
    brindle::devctl::HeldPort held;
    {
      brindle::rt::CLockGuard lock(m_csPortLock);
      if (m_CLPort != nullptr && m_CLPort->IsOpen()) {
        held.portName = PortName();
        held.userName = m_CLPort->GetUserDefinedName().c_str();
        held.baudBit = m_CLPort->HostBaudBit();
      }
    }
    if (!held.portName.empty()) {
      held.info = m_stDevInfo;
      try {
        held.portKey = CLProtocol::CCLPort::GetPortKey(held.portName).c_str();
      } catch (...) {
        held.portKey = held.portName;
      }
    }
    brindle::devctl::SetHeldPort(this, held);
  } catch (...) {
    // Out of memory: rather no entry than one naming a port this handle may have let go.
    brindle::devctl::ForgetHeldPort(this);
  }
}

CAML_STATUS CDeviceControl::ConnectFailureStatus(const ConnectStep& step) {
  try {
    throw;
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, step.function, m_chDevName, "%s Fail:%s", step.prefix, e.GetDescription());
    return brindle::devctl::IsPortInUse(e) ? CAML_STATUS_PORT_IN_USE : CAML_STATUS_CONNECT_FAILED;
  } catch (...) {
    MarkHandleConnected(false);
    BRINDLE_LOG(LOG_LEVEL_ERROR, step.function, m_chDevName, "%s", step.otherError);
    return CAML_STATUS_CONNECT_FAILED;
  }
}

CAML_STATUS CDeviceControl::LoadNodeMap(char* pchFilePath) {
  // Removes the private copy on every way out.
  struct PrivateCopy {
    CDeviceControl& dc;
    char* path;
    ~PrivateCopy() {
      if (dc.m_bXmlPrivateCopy) brindle::platform::RemoveFile(path);
      dc.m_bXmlPrivateCopy = false;
    }
  } copy{*this, pchFilePath};
  try {
    m_NodeMap.LoadXMLFromFile(pchFilePath);
    return CAML_STATUS_OK;
  } catch (const GenICam::GenericException& e) {
    if (!m_bXmlInCache || m_NodeMap.IsValid()) throw;
    BRINDLE_LOG(LOG_LEVEL_WARNING, kConnect, m_chDevName, "Cached XML file %s does not load (%s); it is fetched again.",
                pchFilePath, e.GetDescription());
  }
  std::memset(pchFilePath, 0, kPathSize);
  const CAML_STATUS status = LoadDeviceXml(FieldText(m_stDevInfo.chSerialNumber).c_str(), pchFilePath, false);
  if (status != CAML_STATUS_OK) return status;
  m_NodeMap.LoadXMLFromFile(pchFilePath);
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::CLPortConnectDevice() {
  if (m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kPortConnect, m_chDevName, "[CLPortConnectDevice]m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  try {
    ConnectPort(*this);
  } catch (...) {
    return ConnectFailureStatus(kPortConnectStep);
  }
  MarkHandleConnected(true);
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::ResetPort() {
  MarkHandleConnected(false);
  SignalHeartBeatStop();
  // The node map lets go of the port object first: no feature access may reach it once destroyed,
  // and the map answers "not attached" until a connect attaches the new one.
  if (GenApi::INodeMap* map = m_NodeMap.GetNodeMap()) map->DisconnectPorts();
  // Taken out under the port lock: a heartbeat or upgrade thread in a register access finishes
  // first, and every later access finds the new object (or none).
  DestroyPort();
  CLProtocol::CCLPort* pPort = nullptr;
  try {
    pPort = new (std::nothrow) CLProtocol::CCLPort();
  } catch (...) {
    pPort = nullptr;
  }
  if (pPort != nullptr) pPort->SetTransferObserver(m_pProgress.get());
  {
    brindle::rt::CLockGuard lock(m_csPortLock);
    m_CLPort = pPort;
  }
  return pPort != nullptr ? CAML_STATUS_OK : CAML_STATUS_NO_RESOURCE;
}

CAML_STATUS CDeviceControl::Reconnect() {
  brindle::devctl::CConnectRun run(*m_pProgress);
  if (InPlannedLoss()) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName,
                "[Reconnect]The link is down on purpose (a rate change or an upgrade); it is not connected again now.");
    return run.Finish(CAML_STATUS_NOT_READY);
  }
  (void)DisConnectDevice();
  const CAML_STATUS reset = ResetPort();
  m_NodeMap.Release();  // the connect builds it again, from the cache when the file is there
  if (reset != CAML_STATUS_OK) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kConnect, m_chDevName, "[Reconnect]new m_CLPort failed!");
    return run.Finish(reset);
  }
  if (m_nSerialTimeOut != 0) {
    const CAML_STATUS timeout = SetSerialTimeOut(m_nSerialTimeOut);
    if (timeout != CAML_STATUS_OK) return run.Finish(timeout);
  }
  const CAML_STATUS connected = RunConnect();
  if (connected == CAML_STATUS_OK) m_nReconnects.fetch_add(1);
  return run.Finish(connected);
}

CAML_STATUS CDeviceControl::DisConnectDevice() {
  MarkHandleConnected(false);
  SignalHeartBeatStop();
  if (m_hHeartBeatThread != nullptr) {
    brindle::rt::WaitThread(m_hHeartBeatThread);
    brindle::rt::CloseThread(m_hHeartBeatThread);
    m_hHeartBeatThread = nullptr;
  }
  return CAML_STATUS_OK;
}
