#include "Upgrade/Upgrade.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceControl/DeviceControl.h"
#include "Log/FailureReason.h"
#include "Log/Logger.h"
#include "Platform/FileSystem.h"
#include "Upgrade/UpgradePacket.h"

using brindle::upgrade::kDataPerPacket;
using brindle::upgrade::kPacketBufferSize;

CUpgradeProc::CUpgradeProc()
    : m_bRunning(0),
      m_pDeviceControl(nullptr),
      m_nProgress(0),
      m_nStatus(CAML_STATUS_NOT_READY),
      m_chDevName{},
      m_pFileDataBuf(nullptr),
      m_nFileLen(0),
      m_hQueryThread(nullptr),
      m_hSendThread(nullptr),
      m_chFailure{},
      m_pRegisters(nullptr),
      m_pOwnRegisters(nullptr) {}

CUpgradeProc::~CUpgradeProc() {
  m_bRunning = 0;
  m_evStop.Set();
  Collect(&m_hSendThread);
  Collect(&m_hQueryThread);
  FreeFile();
  delete m_pOwnRegisters;
}

void CUpgradeProc::Collect(brindle::rt::ThreadHandle* thread) {
  if (*thread == nullptr) return;
  brindle::rt::WaitThread(*thread);
  brindle::rt::CloseThread(*thread);
  *thread = nullptr;
}

void CUpgradeProc::FreeFile() {
  std::free(m_pFileDataBuf);
  m_pFileDataBuf = nullptr;
}

CAML_STATUS CUpgradeProc::ReadUpgFile() {
  // Only called while no upgrade runs, but the sending thread of a finished one may still be on its
  // way out and may read the buffer until it ends: collect it before the buffer is replaced.
  Collect(&m_hSendThread);

  FILE* file = nullptr;
  try {
    file = brindle::platform::OpenFile(m_strFilePath.c_str(), "rb");
    if (file == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ReadUpgFile", m_chDevName, "open file fail");
      throw static_cast<uint32_t>(CAML_STATUS_FILE_ERROR);
    }
    const int64_t length = brindle::platform::FileSize(file);
    m_nFileLen = length > 0 && length <= INT32_MAX ? static_cast<int32_t>(length) : 0;
    if (m_nFileLen <= 0) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ReadUpgFile", m_chDevName, "data len =0");
      throw static_cast<uint32_t>(CAML_STATUS_FILE_ERROR);
    }
    FreeFile();
    m_pFileDataBuf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_nFileLen)));
    if (m_pFileDataBuf == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ReadUpgFile", m_chDevName, "malloc m_pFileDataBuf fail");
      throw static_cast<uint32_t>(CAML_STATUS_NO_RESOURCE);
    }
    std::rewind(file);
    const size_t got = std::fread(m_pFileDataBuf, 1, static_cast<size_t>(m_nFileLen), file);
    if (got < static_cast<size_t>(m_nFileLen)) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ReadUpgFile", m_chDevName, "readlen[%d] is less FileLen[%d]",
                  static_cast<int>(got), static_cast<int>(m_nFileLen));
      throw static_cast<uint32_t>(CAML_STATUS_NO_RESOURCE);
    }
    std::fclose(file);
    return CAML_STATUS_OK;
  } catch (uint32_t status) {
    if (file != nullptr) std::fclose(file);
    return status;
  } catch (...) {
    // The path's conversion for the OS can run out of memory.
    if (file != nullptr) std::fclose(file);
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ReadUpgFile", m_chDevName, "out of memory while opening the file");
    return CAML_STATUS_NO_RESOURCE;
  }
}

CAML_STATUS CUpgradeProc::StartUpgrade() {
  if (m_pRegisters == nullptr) return CAML_STATUS_NOT_READY;  // no device control was given
  // Threads of an earlier upgrade end on their own; they must be gone before the flag is set again.
  Collect(&m_hSendThread);
  Collect(&m_hQueryThread);

  m_nProgress = 0;
  m_nStatus = 0;
  m_bSendDone = 0;
  m_nPacketsSent = 0;
  m_bSendFailed = 0;
  m_nTransfer = kSending;
  {
    brindle::rt::CLockGuard held(m_csLock);
    m_chFailure[0] = '\0';
  }
  m_bRunning = 1;
  // The camera restarts inside an upgrade: its link is down on purpose until the upgrade ends. The
  // loss begins before this call returns, so that a reconnect right after it is refused; the
  // progress thread ends it.
  if (m_pDeviceControl != nullptr) m_pDeviceControl->BeginPlannedLoss();
  m_hQueryThread = brindle::rt::StartThread(&CUpgradeProc::QueryProcessProc, this);
  if (m_hQueryThread == nullptr && m_pDeviceControl != nullptr) m_pDeviceControl->EndPlannedLoss();
  if (m_hQueryThread != nullptr) m_hSendThread = brindle::rt::StartThread(&CUpgradeProc::SendProc, this);
  if (m_hQueryThread == nullptr || m_hSendThread == nullptr) {
    // Not under way after all: record the failure before the flag drops, so that a progress thread
    // already running finds a status and leaves it; its handle stays held for the next collection.
    m_nProgress = 0;
    m_nStatus = CAML_STATUS_NO_RESOURCE;
    m_bRunning = 0;
    return CAML_STATUS_NO_RESOURCE;
  }
  return CAML_STATUS_OK;
}

uint32_t CUpgradeProc::SendProc(void* arg) {
  auto* self = static_cast<CUpgradeProc*>(arg);
  BRINDLE_LOG(LOG_LEVEL_INFO, "CUpgradeProc::SendProc", self->m_chDevName, "CML UpgradeSend Start, ThreadId[%d]",
              static_cast<int>(brindle::rt::CurrentThreadId()));
  try {
    self->UpgProc();
  } catch (...) {
    // Nothing below throws by design; should anything (the heap), the upgrade still ends.
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::SendProc", self->m_chDevName, "unexpected exception while sending");
    self->StopWith(CAML_STATUS_UNKNOWN_ERROR);
  }
  BRINDLE_LOG(LOG_LEVEL_INFO, "CUpgradeProc::SendProc", self->m_chDevName, "CML UpgradeSend End, ThreadId[%d]",
              static_cast<int>(brindle::rt::CurrentThreadId()));
  return 0;
}

void CUpgradeProc::NoteFailure() {
  const char* reason = brindle::log::FailureReason();
  brindle::rt::CLockGuard held(m_csLock);
  if (m_chFailure[0] != '\0') return;  // the first failure is the one that ended the upgrade
  const size_t n = strnlen(reason, sizeof m_chFailure - 1);
  std::memcpy(m_chFailure, reason, n);
  m_chFailure[n] = '\0';
}

bool CUpgradeProc::CancelTransfer() {
  if (m_bRunning != 1) return false;
  uint32_t sending = kSending;
  return m_nTransfer.compare_exchange_strong(sending, kCancelled);
}

void CUpgradeProc::EndTransfer() {
  if (!m_bTransferBegun) return;
  m_bTransferBegun = false;
  m_pRegisters->EndTransfer();
}

void CUpgradeProc::StopWith(uint32_t status) {
  m_bSendFailed = 1;
  NoteFailure();
  // The link's rate is back before anyone learns that the upgrade ended.
  EndTransfer();
  // The buffer goes before the flag drops: once m_bRunning reads 0 a new load may replace it.
  FreeFile();
  m_nFileLen = 0;
  // Under the lock, so that a progress reading in flight cannot raise the progress again; progress
  // before status, so that a reader that sees the failure (status first) also sees progress 0.
  brindle::rt::CLockGuard held(m_csLock);
  m_nProgress = 0;
  m_nStatus = status;
  m_bRunning = 0;
}

CAML_STATUS CUpgradeProc::SendPacket(uint8_t* packet, uint64_t target, const uint8_t* file, uint32_t length,
                                     uint32_t offset, uint32_t count) {
  const uint32_t size = brindle::upgrade::BuildPacket(packet, file, length, offset, count);
  brindle::rt::CLockGuard held(m_csLock);
  return m_pRegisters->WriteMem(target, packet, size);
}

void CUpgradeProc::UpgProc() {
  brindle::log::ClearFailureReason();
  uint8_t address[4] = {};
  const CAML_STATUS read = m_pRegisters->ReadMem(REG_UPGRADE_FIRST_ADDR, sizeof(address), address);
  if (read != CAML_STATUS_OK) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName, "Read first addr failed, Ret[0x%x]", read);
    StopWith(read);
    return;
  }
  const uint64_t target = brindle::upgrade::LoadBigEndian32(address);
  m_pRegisters->BeginTransfer();
  m_bTransferBegun = true;
  const uint8_t* file = m_pFileDataBuf;
  const uint32_t length = static_cast<uint32_t>(m_nFileLen);
  const uint32_t whole = length / kDataPerPacket;
  const uint32_t rest = length - kDataPerPacket * whole;

  // One buffer for every packet: the transfer allocates nothing.
  uint8_t packet[kPacketBufferSize];
  for (uint32_t i = 0; i < whole; ++i) {
    if (m_nTransfer == kCancelled) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName,
                  "Upgrade cancelled by the host after %u of %u packets; the camera may need another upgrade", i,
                  whole + 1);
      StopWith(CAML_STATUS_DEVICE_ERROR);
      return;
    }
    if (m_bRunning == 0) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName, "UpgProc stopped accidentally");
      StopWith(CAML_STATUS_DEVICE_ERROR);
      return;
    }
    const CAML_STATUS written = SendPacket(packet, target, file, length, kDataPerPacket * i, kDataPerPacket);
    m_nPacketsSent.fetch_add(1);
    if (written != CAML_STATUS_OK) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName,
                  "Write Memory failed when upgrading, Ret[%x], Index[%d]", written, static_cast<int>(i));
      StopWith(written);
      return;
    }
  }
  uint32_t sending = kSending;
  if (!m_nTransfer.compare_exchange_strong(sending, kLastPacket)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName,
                "Upgrade cancelled by the host before the last packet; the camera may need another upgrade");
    StopWith(CAML_STATUS_DEVICE_ERROR);
    return;
  }
  if (m_bRunning == 1) {
    const CAML_STATUS written = SendPacket(packet, target, file, length, kDataPerPacket * whole, rest);
    m_nPacketsSent.fetch_add(1);
    if (written != CAML_STATUS_OK) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::UpgProc", m_chDevName, "Send last packet failed");
      StopWith(written);
      return;
    }
    // The camera now writes its flash; its progress is read at the link's own rate.
    EndTransfer();
    m_bSendDone = 1;
  }
  EndTransfer();  // the progress side ended the upgrade before the last packet
  // Success leaves the flag and the buffer as they are: the progress side decides completion.
}

uint32_t CUpgradeProc::QueryProcessProc(void* arg) {
  auto* self = static_cast<CUpgradeProc*>(arg);
  // Begun by StartUpgrade; ends with this thread, whichever way it goes.
  brindle::devctl::CPlannedLoss upgrade(self->m_pDeviceControl, brindle::devctl::CPlannedLoss::Adopt{});
  BRINDLE_LOG(LOG_LEVEL_INFO, "CUpgradeProc::QueryProcessProc", self->m_chDevName,
              "CML QueryProcess Thread Start, ThreadId[%d]", static_cast<int>(brindle::rt::CurrentThreadId()));
  try {
    self->ProgressProc();
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::QueryProcessProc", self->m_chDevName,
                "unexpected exception while reading the progress");
    self->NoteFailure();
    uint32_t none = 0;
    self->m_nStatus.compare_exchange_strong(none, CAML_STATUS_UNKNOWN_ERROR);
    self->m_bRunning = 0;
  }
  BRINDLE_LOG(LOG_LEVEL_INFO, "CUpgradeProc::QueryProcessProc", self->m_chDevName,
              "CML QueryProcess Thread End, ThreadId[%d]", static_cast<int>(brindle::rt::CurrentThreadId()));
  return 0;
}

void CUpgradeProc::FailProgress(uint32_t status) {
  // Recorded before the flag drops, so that a reader never sees a finished upgrade without its
  // status; a status the sending side recorded first is kept.
  NoteFailure();
  uint32_t none = 0;
  m_nStatus.compare_exchange_strong(none, status);
  m_bRunning = 0;
}

CAML_STATUS CUpgradeProc::ReadProgress(uint32_t* value, brindle::upgrade::ProgressVerdict* verdict) {
  uint8_t word[4] = {};
  brindle::rt::CLockGuard held(m_csLock);
  const CAML_STATUS status = m_pRegisters->ReadMem(REG_UPGRADE_PROGRESS, sizeof(word), word);
  if (status != CAML_STATUS_OK) return status;
  *value = brindle::upgrade::LoadBigEndian32(word);
  *verdict = brindle::upgrade::EvaluateProgress(*value, m_nProgress);
  // 100 before the last packet is the previous upgrade's outcome, not this one's.
  if (verdict->kind == brindle::upgrade::ProgressVerdict::kComplete && m_bSendDone == 0) {
    *verdict = {brindle::upgrade::ProgressVerdict::kContinue, m_nProgress, 0};
  }
  // Only ever upwards, and not over the 0 of a sending side that has already given up.
  if (m_bRunning == 1) m_nProgress = verdict->progress;
  return CAML_STATUS_OK;
}

bool CUpgradeProc::ProgressEnds(uint32_t value, const brindle::upgrade::ProgressVerdict& verdict, StallClock& stall,
                                uint32_t* pending) {
  if (verdict.kind == brindle::upgrade::ProgressVerdict::kCameraError) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ProgressProc", m_chDevName, "Upgrade failed. Status[%d]",
                static_cast<int>(verdict.errorNumber));
    *pending = verdict.errorNumber;
    FailProgress(verdict.errorNumber);
    return true;
  }
  if (verdict.kind == brindle::upgrade::ProgressVerdict::kComplete) {
    m_bRunning = 0;
    return true;
  }
  // The stall clock: restarted by every change of the register and every packet sent.
  const uint32_t packets = m_nPacketsSent.load();
  const StallClock::time_point now = StallClock::clock::now();
  if (!stall.seen || value != stall.value || packets != stall.packets) {
    stall.seen = true;
    stall.value = value;
    stall.packets = packets;
    stall.changed = now;
    return false;
  }
  if (now - stall.changed < std::chrono::milliseconds(m_nStallLimitMs)) return false;
  // A camera that answers but never gets on: stuck below 100, past 100, or an error number below
  // phase 50. Its error number, when it shows one, says more than a general failure.
  const uint32_t error = value >> 16;
  BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ProgressProc", m_chDevName,
              "Upgrade progress stalled: the progress register stayed at %u for %u ms", value,
              static_cast<unsigned>(m_nStallLimitMs));
  *pending = error != 0 ? error : CAML_STATUS_DEVICE_ERROR;
  FailProgress(*pending);
  return true;
}

void CUpgradeProc::WaitForNextPoll() {
  // One poll a second; destruction ends the wait early.
  const uint32_t pollMs = m_nStallLimitMs < 1000 ? (m_nStallLimitMs > 10 ? m_nStallLimitMs / 2 : 5) : 1000;
  if (m_evStop.Valid()) {
    m_evStop.Wait(pollMs);
  } else {
    brindle::rt::SleepMs(pollMs);
  }
}

void CUpgradeProc::ProgressProc() {
  brindle::log::ClearFailureReason();
  uint32_t failures = 0;
  uint32_t pending = 0;
  StallClock stall;
  while (m_bRunning == 1) {
    if (++failures > 3) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CUpgradeProc::ProgressProc", m_chDevName,
                  "Query upgrade progress is wrong with 3 times.");
      pending = CAML_STATUS_UPGRADE_QUERY_FAILED;
      FailProgress(pending);
      break;
    }
    uint32_t value = 0;
    brindle::upgrade::ProgressVerdict verdict{};
    pending = ReadProgress(&value, &verdict);
    if (pending != CAML_STATUS_OK) {
      // The sending side's failure ends the upgrade and names it; a read of a camera that is gone
      // adds nothing.
      if (m_bSendFailed != 0) {
        pending = 0;
        break;
      }
      continue;  // retried at once
    }
    failures = 0;
    if (ProgressEnds(value, verdict, stall, &pending)) break;
    WaitForNextPoll();
  }
  uint32_t none = 0;
  if (pending != 0) {
    NoteFailure();
    m_nStatus.compare_exchange_strong(none, pending);
  }
}
