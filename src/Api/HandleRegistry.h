// Handle registry and call frame: turns a caller's handle into its CManager under the handle's
// own lock, so that a handle destroyed while other calls wait on it is never touched again.
//
// A handle value is not the manager's address: each set-up gets a value never given out before
// in this process (a serial number, odd, so never an object's address), so a value that outlived
// its handle can never designate a later one, whatever memory the new manager gets.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "Brindle.h"
#include "Runtime/Runtime.h"

class CManager;
namespace brindle::devctl {
class CConnectProgress;
}

struct HandleSlot {
  CManager* manager;                     // null while the slot is free
  brindle::rt::CLock* lock;  // created with the slot; freed only with the registry
  uintptr_t value;                       // the handle value of the slot's manager; 0 while free
  // The manager's connect progress, reached without the slot lock; empty while free.
  std::shared_ptr<brindle::devctl::CConnectProgress> progress;
};

class CHandleFactory {
 public:
  virtual ~CHandleFactory() = default;

  std::list<HandleSlot> m_slots;  // creation order; slots are never removed while the registry lives
  size_t m_nSlotCount = 0;
};

class CZoZozLHandleFactory : public CHandleFactory {};

namespace brindle::api {

// Registry pointer without creating it; null until the first OX_CamL_CreateHandle.
CZoZozLHandleFactory* PeekRegistry();
// Creates the registry on first use; null when it cannot be allocated.
CZoZozLHandleFactory* GetOrCreateRegistry();

// Gives the manager the first free slot (or a new one) and a new handle value, and enters that
// slot's lock for the caller's set-up. False (nothing held, nothing registered) on failure.
bool RegisterManager(CManager* manager, CAML_HANDLE* handle, brindle::rt::CLock** lock);
// Empties the slot that serves this handle value; the slot and its lock stay for reuse. Callers
// hold the slot's lock, so that waiters see the empty slot when they get it.
void ReleaseSlot(CAML_HANDLE handle);

// Lets calls find the connect progress of a live handle without its lock (set during its set-up).
void SetProgress(CAML_HANDLE handle, std::shared_ptr<brindle::devctl::CConnectProgress> progress);
// The connect progress of a live handle, taking no slot lock; empty for a handle that is not live.
// Kept alive by the pointer, also when the handle is destroyed meanwhile.
std::shared_ptr<brindle::devctl::CConnectProgress> FindProgress(CAML_HANDLE handle);

// Steps 1 to 6 of the call frame: on success the handle's slot lock is held and the manager is
// returned; the caller leaves the lock. Null (no lock held) for a handle that is not live.
CManager* EnterHandle(CAML_HANDLE handle, brindle::rt::CLock** lock);

// Inside a long call that holds the handle's slot lock (entered once, by the call frame): leaves it
// and enters it again, so that calls of other threads waiting on the handle run in between, in
// arrival order. True when the handle is still the same live handle; false when it was destroyed
// meanwhile: the caller then touches nothing of it and returns (the lock is held again either way,
// for the frame to leave).
bool LetOthersIn(CAML_HANDLE handle);

// The whole call frame: op(CManager&) runs under the slot lock.
template <typename Op>
CAML_STATUS CallFrame(CAML_HANDLE handle, Op&& op) {
  brindle::rt::CLock* lock = nullptr;
  CManager* manager = EnterHandle(handle, &lock);
  if (manager == nullptr) return CAML_STATUS_BAD_HANDLE;
  brindle::rt::CLockGuard held(*lock, brindle::rt::CLockGuard::Adopt{});
  return op(*manager);
}

// Frees the registry and every slot lock when no handle is left (library unload); with live
// handles everything stays. True when the registry is gone afterwards.
bool FreeRegistryIfUnused();

// Test views: slot count (0 when the registry does not exist); the manager of a live handle,
// without taking its lock (null when not live).
size_t SlotCount();
CManager* PeekManager(CAML_HANDLE handle);

}  // namespace brindle::api
