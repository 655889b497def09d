// Ticket lock over the standard library's mutex and condition variable: each Enter takes the next
// ticket and waits until it is served; a recursive Enter by the owner only deepens its hold.
#include "Runtime/Runtime.h"

namespace brindle::rt {

void CFairLock::Enter() {
  std::unique_lock<std::mutex> held(m_mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (m_depth > 0 && m_owner == self) {
    ++m_depth;
    return;
  }
  const uint64_t ticket = m_nextTicket++;
  m_turn.wait(held, [&] { return m_serving == ticket; });
  m_owner = self;
  m_depth = 1;
}

bool CFairLock::TryEnter() {
  std::lock_guard<std::mutex> held(m_mutex);
  const std::thread::id self = std::this_thread::get_id();
  if (m_depth > 0 && m_owner == self) {
    ++m_depth;
    return true;
  }
  if (m_depth > 0 || m_serving != m_nextTicket) return false;
  ++m_nextTicket;
  m_owner = self;
  m_depth = 1;
  return true;
}

void CFairLock::Leave() {
  std::lock_guard<std::mutex> held(m_mutex);
  if (--m_depth > 0) return;
  m_owner = std::thread::id();
  ++m_serving;
  // Every waiter checks its own ticket; only the next one goes on.
  m_turn.notify_all();
}

}  // namespace brindle::rt
