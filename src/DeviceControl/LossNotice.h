// The loss callback of one handle and the notices on their way to it. A notice goes to the
// registration that was current when the link was lost, and only while it still is: once a
// registration is replaced or the handle is closed, no call starts for it, and whoever replaced or
// closed can wait for a call under way to end. Shared by the handle and its notice threads, so
// that a notice thread may outlive the handle.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Brindle.h"

namespace brindle::devctl {

class CLossNotice {
 public:
  // Replaces the callback and its context (a null callback: no notices).
  void Register(CamLExceptionCallBack cbException, void* pUser);
  // The registration now; false when there is none (or the handle is closed).
  struct Ticket {
    uint64_t registration = 0;
  };
  bool Take(Ticket* ticket);
  // Calls the registration of ticket with message, unless it was replaced or closed meanwhile.
  void Deliver(const Ticket& ticket, uint32_t message);
  // No call starts after this.
  void Close();
  // Returns once no call is under way, except one on the calling thread (a callback that replaces
  // the registration or destroys its own handle).
  void WaitIdle();

 private:
  std::mutex m_lock;
  std::condition_variable m_idle;
  CamLExceptionCallBack m_cbException = nullptr;
  void* m_pUser = nullptr;
  uint64_t m_nRegistration = 0;  // counts registrations, so a ticket knows its own
  bool m_bClosed = false;
  uint32_t m_nRunning = 0;
  uint64_t m_nRunningThread = 0;  // of the call under way
};

}  // namespace brindle::devctl
