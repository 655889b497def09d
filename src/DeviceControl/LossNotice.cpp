/*
 * Hands the notice of a lost link to a handle's callback. Take puts the current registration
 * number on a ticket; Deliver calls back only while that number still matches, and counts the call
 * so that WaitIdle can wait it out.
 */
#include "DeviceControl/LossNotice.h"

#include "Runtime/Runtime.h"

namespace brindle::devctl {

void CLossNotice::Register(CamLExceptionCallBack cbException, void* pUser) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_cbException = cbException;
  m_pUser = pUser;
  ++m_nRegistration;
}

bool CLossNotice::Take(Ticket* ticket) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bClosed || m_cbException == nullptr) return false;
  ticket->registration = m_nRegistration;
  return true;
}

void CLossNotice::Deliver(const Ticket& ticket, uint32_t message) {
  CamLExceptionCallBack cbException = nullptr;
  void* pUser = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A ticket taken at registration 1 is dropped here once another Register has made it 2.
    if (m_bClosed || ticket.registration != m_nRegistration || m_cbException == nullptr) return;
    cbException = m_cbException;
    pUser = m_pUser;
    ++m_nRunning;
    m_nRunningThread = static_cast<uint64_t>(brindle::rt::CurrentThreadId());
  }
  cbException(message, pUser);  // no lock held: the callback may call any export
  std::lock_guard<std::mutex> lock(m_lock);
  --m_nRunning;
  m_idle.notify_all();
}

void CLossNotice::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bClosed = true;
}

void CLossNotice::WaitIdle() {
  std::unique_lock<std::mutex> lock(m_lock);
  // Waiting for a callback on this same thread would never end: m_nRunning drops only after it
  // returns.
  if (m_nRunning != 0 && m_nRunningThread == static_cast<uint64_t>(brindle::rt::CurrentThreadId())) return;
  m_idle.wait(lock, [&] { return m_nRunning == 0; });
}

}  // namespace brindle::devctl
