// The heartbeat: one register read a second while connected; the third failed read declares the
// camera lost and hands the registered callback one notice on a thread of its own.
#include <new>

#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {

constexpr const char* kHeartBeat = "CDeviceControl::HeartBeat";
constexpr const char* kHeartBeatProcess = "CDeviceControl::HeartBeatProcess";
constexpr uint32_t kPeriodMs = 1000;
constexpr uint32_t kFailuresToLoss = 3;

struct ExceptionNotice {
  CamLExceptionCallBack cbException;
  void* pUser;
  uint32_t nMsgType;
};

uint32_t ExceptionNotifyThread(void* pArg) {
  auto* notice = static_cast<ExceptionNotice*>(pArg);
  if (notice == nullptr) return 0;
  const ExceptionNotice copy = *notice;
  delete notice;
  copy.cbException(copy.nMsgType, copy.pUser);
  return 0;
}

}  // namespace

void CDeviceControl::RegisterExceptionCallBack(CamLExceptionCallBack cbException, void* pUser) {
  CLockGuard lock(m_csCallBack);
  m_cbException = cbException;
  m_pUser = pUser;
}

void CDeviceControl::SignalHeartBeatStop() {
  m_bConnected.store(0);
  m_evHeartBeatStop.Set();
}

uint32_t CDeviceControl::HeartBeat(void* pArg) {
  auto* self = static_cast<CDeviceControl*>(pArg);
  if (self == nullptr) return 0;
  const auto threadId = static_cast<int>(brindle::rt::CurrentThreadId());
  BRINDLE_LOG(LOG_LEVEL_INFO, kHeartBeat, self->m_chDevName, "CML HeartBeat Start, ThreadId[%d]", threadId);
  self->HeartBeatProcess();
  BRINDLE_LOG(LOG_LEVEL_INFO, kHeartBeat, self->m_chDevName, "CML HeartBeat End, ThreadId[%d]", threadId);
  return 0;
}

void CDeviceControl::HeartBeatProcess() {
  uint32_t failures = 0;  // never reset: the third failure since the start counts
  for (;;) {
    if (m_bConnected.load() == 0) return;
    uint8_t value[4];
    if (ReadMem(0, sizeof(value), value) != CAML_STATUS_OK && ++failures >= kFailuresToLoss) break;
    // The pause ends early when disconnect or teardown asks the heartbeat to stop.
    if (m_evHeartBeatStop.Valid())
      (void)m_evHeartBeatStop.Wait(kPeriodMs);
    else
      brindle::rt::SleepMs(kPeriodMs);
  }

  // Cleared before the notice goes out, so that a callback already sees the handle as not
  // connected; a stop request that came first wins and no notice is sent.
  if (m_bConnected.exchange(0) == 0) return;
  CamLExceptionCallBack cbException = nullptr;
  void* pUser = nullptr;
  {
    CLockGuard lock(m_csCallBack);
    cbException = m_cbException;
    pUser = m_pUser;
  }
  if (cbException == nullptr) return;
  BRINDLE_LOG(LOG_LEVEL_WARNING, kHeartBeatProcess, m_chDevName, "BeatHeartThread Exception exit");
  auto* notice = new (std::nothrow) ExceptionNotice{cbException, pUser, CAML_EXCEPTION_LINK_LOST};
  if (notice == nullptr) return;
  brindle::rt::ThreadHandle thread = brindle::rt::StartThread(&ExceptionNotifyThread, notice);
  if (thread == nullptr) {
    delete notice;  // the notice is dropped
    return;
  }
  brindle::rt::CloseThread(thread);  // nobody waits for it
}
