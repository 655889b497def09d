/*
 * Keeps the state of a handle's connect under one lock and derives from it the elapsed time and an
 * estimate of the time left. Begin resets the state, FileStarts and FileBytes advance it while a
 * connect runs, and End freezes it with the result, so Read can still report on the last connect.
 * The cancel request is atomic, so the transfer polls it without the lock.
 */
#include "DeviceControl/ConnectProgress.h"

#include <algorithm>

namespace brindle::devctl {

using brindle::rt::CLockGuard;

uint32_t CConnectProgress::MsBetween(Clock::time_point from, Clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  // Clamped below kUnknownMs, since that value means no estimate; a negative span becomes 0.
  return ms <= 0 ? 0 : ms >= static_cast<long long>(kUnknownMs) ? kUnknownMs - 1 : static_cast<uint32_t>(ms);
}

void CConnectProgress::Begin() {
  CLockGuard held(m_lock);
  m_bRunning = true;
  m_bBegun = true;
  m_nPhase = kOpening;
  m_nDone = 0;
  m_nTotal = 0;
  m_bFromCache = false;
  m_nResult = CAML_STATUS_OK;
  m_begun = Clock::now();
  m_bDownloading = false;
  m_nDoneBefore = 0;
  m_bCancel.store(false);
}

void CConnectProgress::SetPhase(Phase phase) {
  CLockGuard held(m_lock);
  if (m_bRunning) m_nPhase = phase;
}

void CConnectProgress::SetFromCache(bool fromCache) {
  CLockGuard held(m_lock);
  m_bFromCache = fromCache;
}

void CConnectProgress::End(CAML_STATUS result) {
  CLockGuard held(m_lock);
  m_bRunning = false;
  m_nPhase = kIdle;
  m_nResult = result;
  m_ended = Clock::now();
  m_bDownloading = false;
  m_bCancel.store(false);
}

void CConnectProgress::FileStarts(uint64_t size) {
  CLockGuard held(m_lock);
  if (!m_bRunning) return;  // a port-only connect of a baud-rate call
  m_nPhase = kDescription;
  m_bFromCache = false;
  // Counts run over the whole connect: 200 bytes read, then a 300-byte file, give a total of 500.
  m_nTotal = m_nDone + size;
  m_nDoneBefore = m_nDone;
  m_downloadFrom = Clock::now();
  m_bDownloading = true;
}

void CConnectProgress::FileBytes(uint64_t bytes) {
  CLockGuard held(m_lock);
  if (m_bRunning) m_nDone += bytes;
}

CConnectProgress::Snapshot CConnectProgress::Read() const {
  // Taken before the lock, so a Begin in between can lie later than now; MsBetween then answers 0.
  const Clock::time_point now = Clock::now();
  CLockGuard held(m_lock);
  Snapshot s;
  s.phase = m_nPhase;
  s.bytesDone = m_nDone;
  s.bytesTotal = m_nTotal;
  s.fromCache = m_bFromCache;
  if (!m_bBegun) {
    s.leftMs = 0;  // no connect has run
    return s;
  }
  s.elapsedMs = MsBetween(m_begun, m_bRunning ? now : m_ended);
  if (!m_bRunning) {
    s.result = m_nResult;
    s.leftMs = 0;
  } else if (m_nPhase == kBuilding) {
    s.leftMs = 0;
  } else if (m_bDownloading && m_nDone > m_nDoneBefore && m_nTotal > m_nDone) {
    // The rate of this download so far, over what it still has to read.
    const uint64_t spentMs = std::max<uint64_t>(MsBetween(m_downloadFrom, now), 1);
    // With 2000 of 10000 bytes read in 500 ms: 8000 * 500 / 2000 = 2000 ms left.
    const uint64_t left = (m_nTotal - m_nDone) * spentMs / (m_nDone - m_nDoneBefore);
    s.leftMs = left >= kUnknownMs ? kUnknownMs - 1 : static_cast<uint32_t>(left);
  } else if (m_bDownloading && m_nTotal != 0 && m_nDone >= m_nTotal) {
    s.leftMs = 0;
  } else {
    s.leftMs = kUnknownMs;
  }
  return s;
}

bool CConnectProgress::Cancel() {
  CLockGuard held(m_lock);
  // Tested under the lock that End takes, so no request is set after End has cleared it.
  if (!m_bRunning) return false;
  m_bCancel.store(true);
  return true;
}

}  // namespace brindle::devctl
