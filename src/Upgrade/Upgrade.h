// CUpgradeProc: loads a firmware file and sends it to the camera in checksummed packets through
// device control's register writes, while a second thread follows the camera's progress register.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "Brindle.h"
#include "Runtime/Runtime.h"
#include "Upgrade/UpgradePacket.h"

class CDeviceControl;

namespace brindle::upgrade {
// The two register operations the upgrade threads need. Device control provides them for a
// handle (UpgradeDevice.cpp); tests give the threads a scripted camera instead.
class IRegisterAccess {
 public:
  virtual ~IRegisterAccess() = default;
  virtual CAML_STATUS ReadMem(uint64_t nAddress, uint32_t nLength, void* pBuffer) = 0;
  virtual CAML_STATUS WriteMem(uint64_t nAddress, const void* pBuffer, uint32_t nLength) = 0;
  // Around the file's packets: device control raises the link for them when its fast-transfer
  // setting is on, and puts it back (EndTransfer is called once for each BeginTransfer).
  virtual void BeginTransfer() {}
  virtual void EndTransfer() {}
};
}  // namespace brindle::upgrade

constexpr uint64_t REG_UPGRADE_FIRST_ADDR = 0x00031514;
constexpr uint64_t REG_UPGRADE_PROGRESS = 0x00031518;

// An upgrade whose progress register keeps its value, with no packet sent meanwhile, for this long
// ends with a failure: long enough for a flash phase that reports nothing for a while (erasing a
// large sector), short enough that a host learns of a camera stuck at 99 within minutes.
constexpr uint32_t kUpgradeStallLimitMs = 120000;

class CUpgradeProc {
 public:
  CUpgradeProc();
  // Stops an upgrade under way and returns once both threads have ended.
  ~CUpgradeProc();
  CUpgradeProc(const CUpgradeProc&) = delete;
  CUpgradeProc& operator=(const CUpgradeProc&) = delete;

  // Reads the whole file named by m_strFilePath into m_pFileDataBuf.
  CAML_STATUS ReadUpgFile();
  // Starts the progress and sending threads for the loaded file.
  CAML_STATUS StartUpgrade();

  // Stops sending the file of an upgrade under way: true when the transfer stops before its last
  // packet; false when no file is being sent (none under way, or every packet has gone and the
  // camera writes its flash, which must never be cut short).
  bool CancelTransfer();

  // Borrows the handle's device control for the register accesses of the threads; false when the
  // small adapter over it cannot be allocated.
  bool SetDeviceControl(CDeviceControl* pDeviceControl);
  // Register access through something other than device control (tests); borrowed.
  void SetRegisterAccess(brindle::upgrade::IRegisterAccess* registers) { m_pRegisters = registers; }

  static uint32_t SendProc(void* arg);
  static uint32_t QueryProcessProc(void* arg);

  // Shared with the threads without a common lock.
  std::atomic<uint32_t> m_bRunning;
  CDeviceControl* m_pDeviceControl;  // borrowed
  std::atomic<uint32_t> m_nProgress;
  std::atomic<uint32_t> m_nStatus;
  char m_chDevName[256];  // never set: upgrade records carry an empty device identifier
  std::string m_strFilePath;
  uint8_t* m_pFileDataBuf;
  int32_t m_nFileLen;
  brindle::rt::ThreadHandle m_hQueryThread;
  brindle::rt::ThreadHandle m_hSendThread;
  // Around each register access of the two threads; fair, so that the progress side gets its turn
  // between the sending side's packets instead of waiting for the whole transfer.
  brindle::rt::CLock m_csLock{brindle::rt::ELockRank::kUpgrade};
  // The stall bound of this object's upgrades (kUpgradeStallLimitMs; tests shorten it).
  uint32_t m_nStallLimitMs = kUpgradeStallLimitMs;
  // Why the last upgrade failed (the failing thread's error records), under m_csLock; "" otherwise.
  char m_chFailure[512];

 private:
  brindle::upgrade::IRegisterAccess* m_pRegisters;     // over m_pDeviceControl, or a test's camera
  brindle::upgrade::IRegisterAccess* m_pOwnRegisters;  // the adapter SetDeviceControl made
  brindle::rt::CEvent m_evStop;                        // set by destruction: the progress thread stops waiting
  // Set by the sending side once its last packet is written: only then does a reading of 100 mean
  // this upgrade's completion (the camera may still show the previous upgrade's outcome before).
  std::atomic<uint32_t> m_bSendDone{0};
  std::atomic<uint32_t> m_nPacketsSent{0};
  // Set by the sending side when it gives up, before it takes the lock to record why: the progress
  // side, retrying failed reads back to back under that lock, then leaves it the lock.
  std::atomic<uint32_t> m_bSendFailed{0};
  // The transfer's fate, decided once between a cancel and the last packet: either a cancel wins
  // (the sending side stops before its next packet) or the last packet does (a cancel is refused).
  enum : uint32_t { kSending = 0, kCancelled = 1, kLastPacket = 2 };
  std::atomic<uint32_t> m_nTransfer{kSending};

  void UpgProc();
  // Builds the packet for bytes [offset, offset + count) in `packet` and writes it under m_csLock.
  CAML_STATUS SendPacket(uint8_t* packet, uint64_t target, const uint8_t* file, uint32_t length, uint32_t offset,
                         uint32_t count);
  // Follows the progress register until the upgrade ends; its steps below.
  void ProgressProc();
  // The last change of the progress register or of the packets sent.
  struct StallClock {
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;
    bool seen = false;
    uint32_t value = 0;
    uint32_t packets = 0;
    time_point changed;
  };
  // One reading of the progress register under m_csLock, with the progress it leaves (upwards only).
  CAML_STATUS ReadProgress(uint32_t* value, brindle::upgrade::ProgressVerdict* verdict);
  // True when this reading ends the upgrade: complete, the camera's error, or a stall; *pending
  // then holds the failure (0 on completion).
  bool ProgressEnds(uint32_t value, const brindle::upgrade::ProgressVerdict& verdict, StallClock& stall,
                    uint32_t* pending);
  // Ends the upgrade from the progress side with status (the sending side's status kept).
  void FailProgress(uint32_t status);
  void WaitForNextPoll();
  // Ends the sending side with status s.
  void StopWith(uint32_t status);
  // The register access's EndTransfer, once for the BeginTransfer made (sending thread only).
  void EndTransfer();
  bool m_bTransferBegun = false;
  // Keeps the calling thread's failure reason as the upgrade's, under m_csLock.
  void NoteFailure();
  void FreeFile();
  static void Collect(brindle::rt::ThreadHandle* thread);
};
