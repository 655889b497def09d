#include "Api/HandleRegistry.h"

#include <new>

#include "Manager/Manager.h"

using brindle::rt::CCriticalSection;
using brindle::rt::CLockGuard;

namespace brindle::api {

namespace {
// Guards the registry's creation and its slots; set up during static initialisation, so it exists
// before any export can run. Innermost lock: never held while waiting for a slot lock.
CCriticalSection g_csRegistry;
CZoZozLHandleFactory* g_pRegistry = nullptr;

// First slot (in list order) matching the predicate, under the registry lock.
template <typename Pred>
HandleSlot* FindSlot(CZoZozLHandleFactory* registry, Pred&& pred) {
  for (HandleSlot& slot : registry->m_slots) {
    if (pred(slot)) return &slot;
  }
  return nullptr;
}
}  // namespace

CZoZozLHandleFactory* PeekRegistry() {
  CLockGuard guard(g_csRegistry);
  return g_pRegistry;
}

CZoZozLHandleFactory* GetOrCreateRegistry() {
  CLockGuard guard(g_csRegistry);
  if (g_pRegistry == nullptr) g_pRegistry = new (std::nothrow) CZoZozLHandleFactory();
  return g_pRegistry;
}

CManager* CreateAndRegisterManager() {
  CLockGuard guard(g_csRegistry);
  if (g_pRegistry == nullptr) return nullptr;
  auto* manager = new (std::nothrow) CManager();
  if (manager == nullptr) return nullptr;
  HandleSlot* slot =
      FindSlot(g_pRegistry, [](const HandleSlot& s) { return s.manager == nullptr && s.lock != nullptr; });
  if (slot != nullptr) {
    slot->manager = manager;
    return manager;
  }
  auto* lock = new (std::nothrow) CCriticalSection();
  if (lock == nullptr) {
    delete manager;
    return nullptr;
  }
  try {
    g_pRegistry->m_slots.push_back(HandleSlot{manager, lock});
  } catch (const std::bad_alloc&) {
    delete lock;
    delete manager;
    return nullptr;
  }
  ++g_pRegistry->m_nSlotCount;
  return manager;
}

void ReleaseSlot(const CManager* manager) {
  CLockGuard guard(g_csRegistry);
  if (g_pRegistry == nullptr || manager == nullptr) return;
  HandleSlot* slot = FindSlot(g_pRegistry, [manager](const HandleSlot& s) { return s.manager == manager; });
  if (slot != nullptr) slot->manager = nullptr;
}

CManager* EnterHandle(CAML_HANDLE handle, CCriticalSection** lockOut) {
  CCriticalSection* lock = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    if (g_pRegistry == nullptr) return nullptr;
    HandleSlot* slot = FindSlot(g_pRegistry, [handle](const HandleSlot& s) {
      return s.manager != nullptr && static_cast<void*>(s.manager) == handle;
    });
    if (slot == nullptr || slot->lock == nullptr) return nullptr;
    lock = slot->lock;
  }
  // Slot locks are never freed, so the pointer stays valid while we wait.
  lock->Enter();
  CManager* manager = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    HandleSlot* slot = FindSlot(g_pRegistry, [lock](const HandleSlot& s) { return s.lock == lock; });
    if (slot != nullptr && slot->manager != nullptr && static_cast<void*>(slot->manager) == handle) {
      manager = slot->manager;
    }
  }
  if (manager == nullptr) {
    lock->Leave();  // destroyed (and perhaps reused) while we waited
    return nullptr;
  }
  *lockOut = lock;
  return manager;
}

size_t SlotCount() {
  CLockGuard guard(g_csRegistry);
  return g_pRegistry != nullptr ? g_pRegistry->m_nSlotCount : 0;
}

}  // namespace brindle::api
