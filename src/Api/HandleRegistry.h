// Handle registry and call frame: turns a caller's handle into its CManager under the handle's
// own lock, so that a handle destroyed while other calls wait on it is never touched again.
#pragma once

#include <list>

#include "Brindle.h"
#include "Runtime/Runtime.h"

class CManager;

struct HandleSlot {
  CManager* manager;                     // null while the slot is free
  brindle::rt::CCriticalSection* lock;  // created with the slot, never freed
};

class CHandleFactory {
 public:
  virtual ~CHandleFactory() = default;

  std::list<HandleSlot> m_slots;  // creation order; slots are never removed
  size_t m_nSlotCount = 0;
};

class CZoZozLHandleFactory : public CHandleFactory {};

namespace brindle::api {

// Registry pointer without creating it; null until the first OX_CamL_CreateHandle.
CZoZozLHandleFactory* PeekRegistry();
// Creates the registry on first use; null when it cannot be allocated.
CZoZozLHandleFactory* GetOrCreateRegistry();

// Allocates a CManager and gives it the first free slot (or a new one). Null on failure.
CManager* CreateAndRegisterManager();
// Empties the slot that serves the manager; the slot and its lock stay for reuse.
void ReleaseSlot(const CManager* manager);

// Steps 1 to 6 of the call frame: on success the handle's slot lock is held and the manager is
// returned; the caller leaves the lock. Null (no lock held) for a handle that is not live.
CManager* EnterHandle(CAML_HANDLE handle, brindle::rt::CCriticalSection** lock);

// The whole call frame: op(CManager&) runs under the slot lock.
template <typename Op>
CAML_STATUS CallFrame(CAML_HANDLE handle, Op&& op) {
  brindle::rt::CCriticalSection* lock = nullptr;
  CManager* manager = EnterHandle(handle, &lock);
  if (manager == nullptr) return CAML_STATUS_BAD_HANDLE;
  brindle::rt::CLockGuard held(*lock, brindle::rt::CLockGuard::Adopt{});
  return op(*manager);
}

// Test view of the registry: slot count (0 when it does not exist).
size_t SlotCount();

}  // namespace brindle::api
