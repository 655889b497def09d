// Baud rate and serial time-out. The three baud-rate calls also work unconnected: they open the port
// for the call and reset it afterwards.
#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/DeviceText.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {

constexpr const char* kSetBaud = "CDeviceControl::SetDeviceBaudrate";
constexpr const char* kGetBaud = "CDeviceControl::GetDeviceBaudrate";
constexpr const char* kGetSupported = "CDeviceControl::GetSupportedBaudrates";
constexpr const char* kSetTimeOut = "CDeviceControl::SetSerialTimeOut";
constexpr uint32_t kAfterChangeMs = 1000;

// Undoes a port-only connection on every way out, when this handle's port was not connected on
// entry. Other handles' connections do not count: their state is theirs.
class CTemporaryConnection {
 public:
  explicit CTemporaryConnection(CDeviceControl& dc) : m_dc(dc), m_bOpened(!dc.IsHandleConnected()) {}
  ~CTemporaryConnection() { Reset(); }
  CTemporaryConnection(const CTemporaryConnection&) = delete;
  CTemporaryConnection& operator=(const CTemporaryConnection&) = delete;

  // Opens the port when nothing was connected on entry; a failure is the call's result.
  CAML_STATUS Open() {
    if (!m_bOpened) return CAML_STATUS_OK;
    const CAML_STATUS status = m_dc.CLPortConnectDevice();
    if (status != CAML_STATUS_OK) m_bOpened = false;  // nothing to undo
    return status;
  }
  void Reset() {
    if (m_bOpened) (void)m_dc.ResetPort();
    m_bOpened = false;
  }

 private:
  CDeviceControl& m_dc;
  bool m_bOpened;
};

}  // namespace

CAML_STATUS CDeviceControl::SetDeviceBaudrate(uint32_t enBaudrate) {
  if (m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  CTemporaryConnection temporary(*this);
  const CAML_STATUS opened = temporary.Open();
  if (opened != CAML_STATUS_OK) return opened;
  // The link is down on purpose while both ends switch: the heartbeat is no judge of it then.
  brindle::devctl::CPlannedLoss rateChange(this);
  struct HeldPortUpdate {
    CDeviceControl& dc;
    ~HeldPortUpdate() { dc.UpdateHeldPort(); }  // the rate discovery reports for this port
  } update{*this};

  uint32_t target = enBaudrate;  // shown in the records until the target is known
  try {
    // What both ends support: the host port's mask alone would offer rates the camera lacks.
    const uint32_t mask = m_CLPort->SupportedBaudrates();
    if (!brindle::devctl::ChooseBaudTarget(enBaudrate, mask, &target)) {
      temporary.Reset();
      BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "enBaudrate[%d] is not support.",
                  static_cast<int>(enBaudrate));
      return CAML_STATUS_BAD_PARAMETER;
    }
    if (m_CLPort->GetDeviceBauderate() != target) {
      {
        brindle::rt::CLockGuard lock(m_csPortLock);
        m_CLPort->SetDeviceBauderate(target);
      }
      brindle::rt::SleepMs(kAfterChangeMs);
    }
    return CAML_STATUS_OK;
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "Set baudrate[%d] failed. Error[%s]", static_cast<int>(target),
                e.what());
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "Set Baudrate[%d] Failed unknown.", static_cast<int>(target));
    return CAML_STATUS_UNKNOWN_ERROR;
  }

  // The change threw; what counts is the rate the link runs at now.
  BRINDLE_LOG(LOG_LEVEL_INFO, kSetBaud, m_chDevName, "Now get baudrate");
  try {
    const uint32_t readBack = m_CLPort->GetDeviceBauderate();
    if (readBack == target) {
      BRINDLE_LOG(LOG_LEVEL_INFO, kSetBaud, m_chDevName, "Set Baudrate[%d] succcess.", static_cast<int>(target));
      return CAML_STATUS_OK;
    }
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName,
                "read baudrates[%d], is not equal to the set value[%d].Set Baudrate Failed.",
                static_cast<int>(readBack), static_cast<int>(target));
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "Get baudrate Failed. Error[%s]", e.what());
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetBaud, m_chDevName, "Get baudrate failed. Error Unknown");
  }
  return CAML_STATUS_DEVICE_ERROR;
}

namespace {

// The two getters: a value read through a temporary connection; what names it in the records
// ("Baudrate", "Supported Baudrates").
template <typename Read>
CAML_STATUS ReadLinkValue(CDeviceControl& dc, const char* function, const char* what, const char* outputName,
                          uint32_t* pValue, Read read) {
  if (pValue == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, function, dc.m_chDevName, "%s is NULL.", outputName);
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (dc.m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, function, dc.m_chDevName, "m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  CTemporaryConnection temporary(dc);
  const CAML_STATUS opened = temporary.Open();
  if (opened != CAML_STATUS_OK) return opened;
  try {
    *pValue = read(*dc.m_CLPort);
    return CAML_STATUS_OK;
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, function, dc.m_chDevName, "Get %s Failed. Error[%s]", what, e.what());
    return CAML_STATUS_DEVICE_ERROR;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, function, dc.m_chDevName, "Get %s Failed.", what);
    return CAML_STATUS_UNKNOWN_ERROR;
  }
}

}  // namespace

CAML_STATUS CDeviceControl::GetDeviceBaudrate(uint32_t* penBaudrate) {
  return ReadLinkValue(*this, kGetBaud, "Baudrate", "penBaudrate", penBaudrate,
                       [](CLProtocol::CCLPort& port) { return port.GetDeviceBauderate(); });
}

CAML_STATUS CDeviceControl::GetSupportedBaudrates(uint32_t* pnBaudrateMask) {
  return ReadLinkValue(*this, kGetSupported, "Supported Baudrates", "pnBaudrateMask", pnBaudrateMask,
                       [](CLProtocol::CCLPort& port) { return port.SupportedBaudrates(); });
}

CAML_STATUS CDeviceControl::SetSerialTimeOut(uint32_t nTimeOut) {
  if (m_CLPort == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetTimeOut, m_chDevName, "m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  try {
    m_CLPort->SetSerialTimeOut(nTimeOut);
    m_nSerialTimeOut = nTimeOut;
    return CAML_STATUS_OK;
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetTimeOut, m_chDevName, "Set Serial TimeOut Failed. Error[%s]", e.what());
    return CAML_STATUS_DEVICE_ERROR;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kSetTimeOut, m_chDevName, "Set Serial TimeOut Failed.");
    return CAML_STATUS_UNKNOWN_ERROR;
  }
}
