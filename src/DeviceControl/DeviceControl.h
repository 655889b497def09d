// CDeviceControl: the per-handle object that talks to one camera through its CLProtocol port and
// GenApi node map, plus the global operations of device control (port list, port selection,
// discovery) that need no handle.
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>

#include "Brindle.h"
#include "DeviceControl/ConnectProgress.h"
#include "DeviceControl/LossNotice.h"
#include "GenICam/CLProtocol/CCLPort.h"
#include "GenICam/GenApi/NodeMap.h"
#include "Runtime/Runtime.h"

// Process-wide: 1 while at least one handle is connected (see IsHandleConnected), else 0; derived
// from the table of HandleConnections.h. Only what OX_CamL_EnumDevice asks; no handle decides
// anything of its own from it.
extern std::atomic<uint8_t> g_bDevConnected;

class CDeviceControl {
 public:
  CDeviceControl();
  ~CDeviceControl();
  CDeviceControl(const CDeviceControl&) = delete;
  CDeviceControl& operator=(const CDeviceControl&) = delete;

  // ---- global operations (no object needed) ----------------------------------------------------
  static CAML_STATUS GetSerialPortList(CamL_SERIAL_PORT_LIST* pstPortList);
  static CAML_STATUS SetEnumSerialPorts(const CamL_SERIAL_PORT_LIST* pstPortList);
  // A whole discovery (probes of independent ports side by side, see Discovery.cpp); also replaces
  // the saved device list.
  // pSummary (may be null): why nothing was found, per port, when no camera was.
  static CAML_STATUS GetDeviceInfoFromSerial(CamL_DEV_INFO_LIST* pstDevList, std::string* pSummary = nullptr);
  // What OX_CamL_EnumDevice does: the saved list while a camera is connected, else a discovery.
  static CAML_STATUS EnumDevice(CamL_DEV_INFO_LIST* pstDevList, std::string* pSummary = nullptr);

  // ---- set-up and teardown ---------------------------------------------------------------------
  CAML_STATUS Init(const CamL_DEV_INFO* pstDevInfo);
  CAML_STATUS DeInit();

  // ---- connection ------------------------------------------------------------------------------
  // A connect (and Reconnect) reports its progress to Progress() and stops between packets once
  // cancelled there; a cancelled one leaves no node map and the port closed, so the handle can
  // connect again.
  CAML_STATUS ConnectDevice();
  CAML_STATUS DisConnectDevice();
  CAML_STATUS CLPortConnectDevice();
  CAML_STATUS ResetPort();
  // Connects again to the same camera: heartbeat stopped, node map and port dropped, the port opened
  // anew (the camera must have the record's serial number), the serial time-out set again, then a
  // connect. The loss callback stays. CAML_STATUS_NOT_READY while a planned loss lasts.
  CAML_STATUS Reconnect();
  // The heartbeat watches this handle's camera (m_bConnected): what OX_CamL_IsDeviceConnected says.
  bool IsConnected() const { return m_bConnected.load() != 0; }
  // This handle is connected (a connect or port-only connect, not undone since): a baud-rate call
  // then needs no temporary connection.
  bool IsHandleConnected() const;

  // The port connects open: the record's chPortName, or a name too long for the record.
  std::string PortName() const;
  // Also names the handle's records after it.
  void SetLongPortName(const std::string& portName);
  // Tells discovery which port this handle's port object holds now (none when it is not open).
  // Runs from destructors, so it never throws.
  void UpdateHeldPort() noexcept;

  // ---- description file ------------------------------------------------------------------------
  // pchSerialNumber: zero-terminated text; pchFilePath: 260 bytes, zero-filled by the caller.
  CAML_STATUS GetDeviceXmlFile(const char* pchSerialNumber, char* pchFilePath);
  CAML_STATUS GetGenICamXML(void* pData, uint32_t nDataSize, uint32_t* pnDataLen);

  // ---- registers (any thread; serialised by m_csPortLock) --------------------------------------
  CAML_STATUS ReadMem(uint64_t nAddress, uint32_t nLength, void* pBuffer);
  CAML_STATUS WriteMem(uint64_t nAddress, const void* pBuffer, uint32_t nLength);

  // ---- serial link -----------------------------------------------------------------------------
  CAML_STATUS SetDeviceBaudrate(uint32_t enBaudrate);
  CAML_STATUS GetDeviceBaudrate(uint32_t* penBaudrate);
  CAML_STATUS GetSupportedBaudrates(uint32_t* pnBaudrateMask);
  CAML_STATUS SetSerialTimeOut(uint32_t nTimeOut);
  // Fast transfers (Brindle_SetFastTransfers): 1 when the description download and an upgrade's
  // file transfer run at the fastest common rate (DeviceControl/FastLink.h); 0 by default.
  std::atomic<uint32_t> m_bFastTransfers{0};

  // ---- heartbeat and loss notice ---------------------------------------------------------------
  // Replaces the callback and its context together; a null callback disables notices.
  void RegisterExceptionCallBack(CamLExceptionCallBack cbException, void* pUser);
  static uint32_t HeartBeat(void* pArg);
  void HeartBeatProcess();
  // The registration and the notices on their way; shared with the notice threads. Destroy and
  // re-registration close it or wait on it (outside the handle's lock).
  const std::shared_ptr<brindle::devctl::CLossNotice>& LossNotice() const { return m_pLossNotice; }
  // The connect's progress and cancel request; shared with the handle table (any thread).
  const std::shared_ptr<brindle::devctl::CConnectProgress>& Progress() const { return m_pProgress; }
  // A planned loss of the link (a rate change, an upgrade that resets the camera): while one lasts
  // the heartbeat reads nothing and counts nothing, and a read that overlapped its start or end does
  // not count either. Counted, so they nest; any thread.
  void BeginPlannedLoss();
  void EndPlannedLoss();
  bool InPlannedLoss() const { return m_nPlannedLoss.load() != 0; }
  // Links the heartbeat declared lost since the handle was made.
  uint64_t Losses() const { return m_nLosses.load(); }

  // The link's counters since the handle was made, summed over every port object it had (a
  // reconnect or a port reset makes a new one). Any thread.
  struct LinkCounts {
    brindle::gencp::TransactionStats link;
    uint64_t rateChanges = 0;
    uint64_t losses = 0;
    uint64_t reconnects = 0;  // successful Reconnect calls
  };
  LinkCounts LinkCounters();

  // Sizes of the buffers: the description buffer starts at kXmlBufSize and grows up to
  // kXmlMaxSize for a larger description.
  static constexpr uint32_t kXmlBufSize = 0x100000;
  static constexpr uint32_t kXmlMaxSize = 0x1000000;
  static constexpr size_t kPathSize = 260;

  CamLExceptionCallBack m_cbException;
  CLProtocol::CCLPort* m_CLPort;
  GenApi::CNodeMapRef m_NodeMap;
  uint8_t* m_pXmlBuf;
  uint32_t m_nXmlLen;
  void* m_pUser;
  brindle::rt::ThreadHandle m_hHeartBeatThread;
  std::atomic<uint32_t> m_bConnected;
  char m_chDevName[256];
  char m_chDevID[256];
  CamL_DEV_INFO m_stDevInfo;
  brindle::rt::CLock m_csPortLock{brindle::rt::ELockRank::kPort};

 // The records of a connect step's failure: function name, prefix of "<prefix> Fail:<description>"
  // and the text for a failure that is no GenICam error.
  struct ConnectStep {
    const char* function;
    const char* prefix;
    const char* otherError;
  };

 private:
  // The steps of a connect: port, description, node map, heartbeat.
  CAML_STATUS RunConnect();
  // Throws when the connect has been asked to stop.
  void StopIfCancelled();
  // After a cancelled connect: no node map, the port object new (its port closed).
  void AbandonConnect();
  // The one mapping of a connect step's exception to its status, with its record: called inside a
  // catch block, it rethrows to tell GenICam errors (port in use or not) from others.
  CAML_STATUS ConnectFailureStatus(const ConnectStep& step);
  // Stops the heartbeat at its next check (and wakes it from its pause).
  void SignalHeartBeatStop();
  // Marks this handle connected or not (HandleConnections.h).
  void MarkHandleConnected(bool connected);
  // GetDeviceXmlFile; readCache false skips the cached file (it did not load), replaces it and names
  // a private copy for the node map.
  CAML_STATUS LoadDeviceXml(const char* pchSerialNumber, char* pchFilePath, bool readCache);
  // Reads a cached file into the description buffer; null when it is sound, else what is wrong with
  // it. pExpectedSha1: the camera's digest of the file, or null when it gives none.
  const char* ReadCachedXml(const char* pchPath, const uint8_t* pExpectedSha1);
  // The camera's description into the description buffer. Throws what the port throws.
  CAML_STATUS FetchXmlFromCamera();
  // Builds the node map from the file GetDeviceXmlFile named: a file in the cache that does not load
  // (damaged, or gone meanwhile) is fetched again once, into a private copy, which is removed
  // afterwards. Throws what the node map throws.
  CAML_STATUS LoadNodeMap(char* pchFilePath);
  // Destroys the port object (under m_csPortLock, so no register access is using it).
  void DestroyPort();
  // Makes the description buffer hold at least size bytes (at most kXmlMaxSize); false when it
  // cannot, the old buffer kept.
  bool ReserveXmlBuf(size_t size);
  uint32_t m_nXmlBufCap = kXmlBufSize;
  // Set when the port's name does not fit m_stDevInfo.chPortName (which is then empty).
  std::string m_strLongPortName;

  std::shared_ptr<brindle::devctl::CLossNotice> m_pLossNotice = std::make_shared<brindle::devctl::CLossNotice>();
  // Outlives every port object, which points at it.
  std::shared_ptr<brindle::devctl::CConnectProgress> m_pProgress =
      std::make_shared<brindle::devctl::CConnectProgress>();
  std::atomic<uint32_t> m_nPlannedLoss{0};
  std::atomic<uint64_t> m_nPlannedLossEpoch{0};  // bumped when a planned loss begins or ends
  std::atomic<uint64_t> m_nLosses{0};
  std::atomic<uint64_t> m_nReconnects{0};
  // What the port objects destroyed so far counted (m_csPortLock).
  brindle::gencp::TransactionStats m_pastLink;
  uint64_t m_nPastRateChanges = 0;
  // The last serial time-out set (0: none), set again on the port a reconnect opens.
  uint32_t m_nSerialTimeOut = 0;
  // Guards the callback pair against a loss notice reading it while it is replaced (leaf lock).
  brindle::rt::CLock m_csCallBack{brindle::rt::ELockRank::kCallBack};
  // Ends the heartbeat's pause early when the heartbeat is told to stop.
  brindle::rt::CEvent m_evHeartBeatStop;
  // What the last GetDeviceXmlFile named: a file in the cache (read or just written), or a private
  // copy outside it.
  bool m_bXmlInCache = false;
  bool m_bXmlPrivateCopy = false;
};

namespace brindle::devctl {

// A planned loss of dc's link for one scope (dc may be null: nothing to pause).
class CPlannedLoss {
 public:
  explicit CPlannedLoss(CDeviceControl* dc) : m_dc(dc) {
    if (m_dc != nullptr) m_dc->BeginPlannedLoss();
  }
  // Takes over a loss another thread began for this one (it ends with this scope).
  struct Adopt {};
  CPlannedLoss(CDeviceControl* dc, Adopt) : m_dc(dc) {}
  ~CPlannedLoss() {
    if (m_dc != nullptr) m_dc->EndPlannedLoss();
  }
  CPlannedLoss(const CPlannedLoss&) = delete;
  CPlannedLoss& operator=(const CPlannedLoss&) = delete;

 private:
  CDeviceControl* m_dc;
};

}  // namespace brindle::devctl
