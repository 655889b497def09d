// CDeviceControl set-up and teardown: the description-file buffer, the port object and the
// CLProtocol device identifier composed from the camera's record.
#include "DeviceControl/DeviceControl.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DeviceControl/DeviceText.h"
#include "DeviceControl/GlobalState.h"
#include "DeviceControl/HandleConnections.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"

using brindle::devctl::FieldText;

namespace {
constexpr const char* kInit = "CDeviceControl::Init";
constexpr size_t kXmlBufAlign = 32;
}  // namespace

// Acquires no buffer, port or thread; the null pointers let DeInit skip them when Init never ran.
CDeviceControl::CDeviceControl()
    : m_cbException(nullptr),
      m_CLPort(nullptr),
      m_NodeMap("Device"),
      m_pXmlBuf(nullptr),
      m_nXmlLen(0),
      m_pUser(nullptr),
      m_hHeartBeatThread(nullptr),
      m_bConnected(0),
      m_chDevName{},
      m_chDevID{},
      m_stDevInfo{} {}

// The lock members go after DeInit, then the node map lets go of its map.
CDeviceControl::~CDeviceControl() { DeInit(); }

// May run again on the same object: a buffer or port that exists is kept, while the record and
// identifier are replaced. Failures inside the try end in one DeInit call, which also releases
// what an earlier Init had set up.
CAML_STATUS CDeviceControl::Init(const CamL_DEV_INFO* pstDevInfo) {
  if (pstDevInfo == nullptr) return CAML_STATUS_BAD_PARAMETER;
  CAML_STATUS status = CAML_STATUS_OK;
  try {
    const std::string port = FieldText(pstDevInfo->chPortName);
    const std::string serial = FieldText(pstDevInfo->chSerialNumber);
    // Two fields of at most 64 characters: always fits.
    std::snprintf(m_chDevName, sizeof(m_chDevName), "%s(%s)", port.c_str(), serial.c_str());

    if (m_pXmlBuf == nullptr) {
      m_pXmlBuf = static_cast<uint8_t*>(brindle::rt::AlignedAlloc(kXmlBufSize, kXmlBufAlign));
      if (m_pXmlBuf == nullptr) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kInit, m_chDevName, "Malloc cmd buf failed!");
        throw CAML_STATUS_NO_RESOURCE;
      }
      m_nXmlBufCap = kXmlBufSize;
    }
    if (m_CLPort == nullptr) {
      CLProtocol::CCLPort* pPort = nullptr;
      try {
        // nothrow covers only the allocation; the constructor itself may still throw, hence the
        // try around it.
        pPort = new (std::nothrow) CLProtocol::CCLPort();
      } catch (...) {
        pPort = nullptr;
      }
      if (pPort == nullptr) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kInit, m_chDevName, "new m_CLPort failed!");
        throw CAML_STATUS_NO_RESOURCE;
      }
      // Attached before the port is published under the lock, so no other thread finds a port
      // without its observer.
      pPort->SetTransferObserver(m_pProgress.get());
      brindle::rt::CLockGuard lock(m_csPortLock);
      m_CLPort = pPort;
    }
    std::memcpy(&m_stDevInfo, pstDevInfo, sizeof(m_stDevInfo));

    char env[kPathSize] = {};
    brindle::platform::GetEnv("ZOZOZ_GENICAM_CLPROTOCOL", env, sizeof(env));
    // Seven parts joined by '#': directory, library, manufacturer, family, model, version, serial
    // number. The last five come from the record, as in ...dll#Maker#Family#Model#1.0#123.
    const std::string deviceID = std::string(env) + "/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#" +
                                 FieldText(pstDevInfo->chManufacturerName) + "#" + FieldText(pstDevInfo->chFamilyName) +
                                 "#" + FieldText(pstDevInfo->chModelName) + "#" +
                                 FieldText(pstDevInfo->chDeviceVersion) + "#" + serial;
    // An identifier exactly as long as the buffer is refused too, because the terminating zero
    // needs the last byte.
    if (deviceID.size() >= sizeof(m_chDevID)) {
      // Cutting it would name another device (or none); refuse instead.
      BRINDLE_LOG(LOG_LEVEL_ERROR, kInit, m_chDevName, "ConnectedDevID is too long[%d]: %s",
                  static_cast<int>(deviceID.size()), deviceID.c_str());
      throw CAML_STATUS_BAD_PARAMETER;
    }
    // Clearing first supplies the terminator and removes the tail of a longer identifier from an
    // earlier Init.
    std::memset(m_chDevID, 0, sizeof(m_chDevID));
    std::memcpy(m_chDevID, deviceID.data(), deviceID.size());
    BRINDLE_LOG(LOG_LEVEL_INFO, kInit, m_chDevName, "ConnectedDevID=%s", m_chDevID);
  } catch (CAML_STATUS raised) {
    status = raised;
  } catch (...) {
    status = CAML_STATUS_UNKNOWN_ERROR;
  }
  if (status != CAML_STATUS_OK) DeInit();
  return status;
}

// Called by the destructor and by a failed Init, so it has to bear repeated calls: each pointer is
// nulled once released. The heartbeat thread is waited for before the buffer and port go, as it
// may be using the port. It must not run on that thread, which would then wait for itself.
CAML_STATUS CDeviceControl::DeInit() {
  SignalHeartBeatStop();
  if (m_hHeartBeatThread != nullptr) {
    brindle::rt::WaitThread(m_hHeartBeatThread);
    brindle::rt::CloseThread(m_hHeartBeatThread);
    m_hHeartBeatThread = nullptr;
  }
  if (m_pXmlBuf != nullptr) {
    brindle::rt::AlignedFree(m_pXmlBuf);
    m_pXmlBuf = nullptr;
    m_nXmlLen = 0;
  }
  DestroyPort();
  // After DestroyPort, which still records a held-port entry for this handle.
  brindle::devctl::ForgetHandle(this);
  return CAML_STATUS_OK;
}

void CDeviceControl::MarkHandleConnected(bool connected) { brindle::devctl::SetHandleConnected(this, connected); }

bool CDeviceControl::IsHandleConnected() const { return brindle::devctl::IsHandleConnected(this); }

// Unpublishes the port under the lock and deletes it outside, so other threads find either a live
// port or null. Does nothing to the port when there is none, yet still clears the held-port entry.
void CDeviceControl::DestroyPort() {
  CLProtocol::CCLPort* pPort = nullptr;
  {
    brindle::rt::CLockGuard lock(m_csPortLock);
    pPort = m_CLPort;
    m_CLPort = nullptr;
    if (pPort != nullptr) {
      // A new port object counts for itself, so the totals of this one are saved before it goes.
      m_pastLink += pPort->GetLinkStats();
      m_nPastRateChanges += pPort->GetRateChanges();
    }
  }
  // Out of every register access now: nobody else can reach the object.
  delete pPort;
  // The empty record replaces the old one only after the delete, so the port is not given up while
  // its object still exists.
  brindle::devctl::SetHeldPort(this, brindle::devctl::HeldPort{});
}

// Sums the ports already destroyed and the present one: 3 earlier rate changes and 2 on the live
// port give 5. Holding the port lock keeps DestroyPort from moving counts midway, which would lose
// them or count them twice.
CDeviceControl::LinkCounts CDeviceControl::LinkCounters() {
  LinkCounts counts;
  {
    brindle::rt::CLockGuard lock(m_csPortLock);
    counts.link = m_pastLink;
    counts.rateChanges = m_nPastRateChanges;
    if (m_CLPort != nullptr) {
      counts.link += m_CLPort->GetLinkStats();
      counts.rateChanges += m_CLPort->GetRateChanges();
    }
  }
  // Atomics read outside the port lock, so they may be slightly newer than the link counts above.
  counts.losses = m_nLosses.load();
  counts.reconnects = m_nReconnects.load();
  return counts;
}
