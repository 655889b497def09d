#include "Api/HandleRegistry.h"

#include <new>

#include "DeviceControl/ConnectProgress.h"
#include "Manager/Manager.h"

using brindle::rt::CLock;
using brindle::rt::ELockRank;
using brindle::rt::CLockGuard;

namespace brindle::api {

namespace {
// Guards the registry's creation and its slots; set up during static initialisation, so it exists
// before any export can run. Innermost lock: never held while waiting for a slot lock.
CLock g_csRegistry{ELockRank::kRegistry};
CZoZozLHandleFactory* g_pRegistry = nullptr;
// Serial number of the last handle value given out; outlives a freed registry, under its lock.
uint64_t g_nLastSerial = 0;

// Destroyed before g_csRegistry (reverse order of definition): at unload, with no handle left, the
// registry and the slot locks go with the library instead of staying behind on the heap.
struct RegistryAtUnload {
  RegistryAtUnload() = default;
  RegistryAtUnload(const RegistryAtUnload&) = delete;
  RegistryAtUnload& operator=(const RegistryAtUnload&) = delete;
  ~RegistryAtUnload() { FreeRegistryIfUnused(); }
} g_registryAtUnload;

// Serial n gives the value 16n + 11: odd (never an object's address), never 0.
uintptr_t HandleValue(uint64_t serial) { return static_cast<uintptr_t>(serial) * 16u + 11u; }

uintptr_t ValueOf(CAML_HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

HandleSlot* FindLive(CZoZozLHandleFactory* registry, CAML_HANDLE handle) {
  const uintptr_t value = ValueOf(handle);
  if (registry == nullptr || value == 0) return nullptr;
  for (HandleSlot& slot : registry->m_slots) {
    if (slot.value == value && slot.manager != nullptr) return &slot;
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

bool RegisterManager(CManager* manager, CAML_HANDLE* handle, CLock** lockOut) {
  if (manager == nullptr) return false;
  HandleSlot* chosen = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    if (g_pRegistry == nullptr) return false;
    for (HandleSlot& slot : g_pRegistry->m_slots) {
      if (slot.manager == nullptr && slot.lock != nullptr) {
        chosen = &slot;
        break;
      }
    }
    if (chosen == nullptr) {
      auto* lock = new (std::nothrow) CLock(ELockRank::kHandle);
      if (lock == nullptr) return false;
      try {
        g_pRegistry->m_slots.push_back(HandleSlot{nullptr, lock, 0, nullptr});
      } catch (const std::bad_alloc&) {
        delete lock;
        return false;
      }
      ++g_pRegistry->m_nSlotCount;
      chosen = &g_pRegistry->m_slots.back();
    }
    chosen->manager = manager;
    chosen->value = HandleValue(++g_nLastSerial);
    *handle = reinterpret_cast<CAML_HANDLE>(chosen->value);
  }
  // Outside the registry lock: a caller that waited on this slot's previous handle may still hold
  // the lock for a moment, and leaves it once it has seen the value change.
  chosen->lock->Enter();
  *lockOut = chosen->lock;
  return true;
}

void ReleaseSlot(CAML_HANDLE handle) {
  CLockGuard guard(g_csRegistry);
  HandleSlot* slot = FindLive(g_pRegistry, handle);
  if (slot == nullptr) return;
  slot->manager = nullptr;
  slot->value = 0;
  slot->progress.reset();
}

void SetProgress(CAML_HANDLE handle, std::shared_ptr<brindle::devctl::CConnectProgress> progress) {
  CLockGuard guard(g_csRegistry);
  if (HandleSlot* slot = FindLive(g_pRegistry, handle)) slot->progress = std::move(progress);
}

std::shared_ptr<brindle::devctl::CConnectProgress> FindProgress(CAML_HANDLE handle) {
  CLockGuard guard(g_csRegistry);
  HandleSlot* slot = FindLive(g_pRegistry, handle);
  return slot != nullptr ? slot->progress : nullptr;
}

CManager* EnterHandle(CAML_HANDLE handle, CLock** lockOut) {
  HandleSlot* slot = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    slot = FindLive(g_pRegistry, handle);
    if (slot == nullptr || slot->lock == nullptr) return nullptr;
  }
  // The slot (a list node) and its lock stay while any handle is live, and this one was.
  CLock* lock = slot->lock;
  lock->Enter();
  CManager* manager = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    // Destroyed while we waited, and perhaps given to a new handle: that one has another value.
    if (slot->value == ValueOf(handle)) manager = slot->manager;
  }
  if (manager == nullptr) {
    lock->Leave();
    return nullptr;
  }
  *lockOut = lock;
  return manager;
}

bool LetOthersIn(CAML_HANDLE handle) {
  HandleSlot* slot = nullptr;
  {
    CLockGuard guard(g_csRegistry);
    slot = FindLive(g_pRegistry, handle);
  }
  if (slot == nullptr || slot->lock == nullptr) return false;
  // The slot and its lock outlive the handle: they stay while the registry does.
  slot->lock->Leave();
  slot->lock->Enter();
  CLockGuard guard(g_csRegistry);
  return slot->value == ValueOf(handle) && slot->manager != nullptr;
}

bool FreeRegistryIfUnused() {
  CLockGuard guard(g_csRegistry);
  if (g_pRegistry == nullptr) return true;
  for (const HandleSlot& slot : g_pRegistry->m_slots) {
    if (slot.manager != nullptr) return false;
  }
  for (HandleSlot& slot : g_pRegistry->m_slots) {
    delete slot.lock;
    slot.lock = nullptr;
  }
  delete g_pRegistry;
  g_pRegistry = nullptr;
  return true;
}

size_t SlotCount() {
  CLockGuard guard(g_csRegistry);
  return g_pRegistry != nullptr ? g_pRegistry->m_nSlotCount : 0;
}

CManager* PeekManager(CAML_HANDLE handle) {
  CLockGuard guard(g_csRegistry);
  HandleSlot* slot = FindLive(g_pRegistry, handle);
  return slot != nullptr ? slot->manager : nullptr;
}

}  // namespace brindle::api
