// The heartbeat: one register read a second while connected; the third failed read declares the
// camera lost and hands the registered callback one notice on a thread of its own. A planned loss
// of the link (a rate change, an upgrade's camera reset) pauses it: nothing read then counts.
#include <memory>
#include <new>

#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {

constexpr const char* kHeartBeat = "CDeviceControl::HeartBeat";
constexpr const char* kHeartBeatProcess = "CDeviceControl::HeartBeatProcess";
constexpr uint32_t kPeriodMs = 1000;
constexpr uint32_t kFailuresToLoss = 3;

// One notice on its way: the handle's registration (shared, so that the thread may outlive the
// handle) and which registration it is for.
struct ExceptionNotice {
  std::shared_ptr<brindle::devctl::CLossNotice> notice;
  brindle::devctl::CLossNotice::Ticket ticket;
  uint32_t nMsgType;
};

uint32_t ExceptionNotifyThread(void* pArg) {
  auto* notice = static_cast<ExceptionNotice*>(pArg);
  if (notice == nullptr) return 0;
  const ExceptionNotice copy = *notice;
  delete notice;
  copy.notice->Deliver(copy.ticket, copy.nMsgType);
  return 0;
}

}  // namespace

void CDeviceControl::RegisterExceptionCallBack(CamLExceptionCallBack cbException, void* pUser) {
  {
    CLockGuard lock(m_csCallBack);
    m_cbException = cbException;
    m_pUser = pUser;
  }
  m_pLossNotice->Register(cbException, pUser);
}

void CDeviceControl::BeginPlannedLoss() {
  m_nPlannedLoss.fetch_add(1);
  m_nPlannedLossEpoch.fetch_add(1);
}

void CDeviceControl::EndPlannedLoss() {
  m_nPlannedLossEpoch.fetch_add(1);
  m_nPlannedLoss.fetch_sub(1);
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
  uint32_t failures = 0;  // reset only by a planned loss: else the third failure since the start counts
  uint64_t epoch = m_nPlannedLossEpoch.load();
  for (;;) {
    if (m_bConnected.load() == 0) return;
    if (m_nPlannedLoss.load() == 0) {
      uint8_t value[4];
      const bool failed = ReadMem(0, sizeof(value), value) != CAML_STATUS_OK;
      // A read during which a planned loss began or ended says nothing about the camera.
      const uint64_t now = m_nPlannedLossEpoch.load();
      if (now != epoch) {
        epoch = now;
        failures = 0;
      } else if (failed && ++failures >= kFailuresToLoss) {
        break;
      }
    }
    // The pause ends early when disconnect or teardown asks the heartbeat to stop.
    if (m_evHeartBeatStop.Valid())
      (void)m_evHeartBeatStop.Wait(kPeriodMs);
    else
      brindle::rt::SleepMs(kPeriodMs);
  }

  // Cleared before the notice goes out, so that a callback already sees the handle as not
  // connected; a stop request that came first wins and no notice is sent.
  if (m_bConnected.exchange(0) == 0) return;
  m_nLosses.fetch_add(1);
  brindle::devctl::CLossNotice::Ticket ticket;
  if (!m_pLossNotice->Take(&ticket)) return;
  BRINDLE_LOG(LOG_LEVEL_WARNING, kHeartBeatProcess, m_chDevName, "BeatHeartThread Exception exit");
  auto* notice = new (std::nothrow) ExceptionNotice{m_pLossNotice, ticket, CAML_EXCEPTION_LINK_LOST};
  if (notice == nullptr) return;
  brindle::rt::ThreadHandle thread = brindle::rt::StartThread(&ExceptionNotifyThread, notice);
  if (thread == nullptr) {
    delete notice;  // the notice is dropped
    return;
  }
  brindle::rt::CloseThread(thread);  // nobody waits for it
}
