/*
 * Keeps one table entry for each handle that is connected or holds a port, keyed by the handle's
 * address, which is never dereferenced here. The setters create an entry on demand and drop it
 * once neither fact holds. A change of the connected state also refreshes g_bDevConnected before
 * the lock is released, so AnyHandleConnected reads it without the lock.
 */
#include "DeviceControl/HandleConnections.h"

#include <map>

#include "DeviceControl/DeviceControl.h"
#include "DeviceControl/GlobalState.h"

using brindle::rt::CLockGuard;

namespace brindle::devctl {

namespace {

struct Entry {
  bool connected = false;
  HeldPort held;
};

// Guarded by g_csDevConnected, a leaf lock.
std::map<const CDeviceControl*, Entry>& Table() {
  static std::map<const CDeviceControl*, Entry> table;
  return table;
}

// Recomputed from the whole table, so that one handle's disconnect leaves the flag at 1 while
// another is still connected.
void UpdateAnyConnected() {
  bool any = false;
  for (const auto& item : Table()) any = any || item.second.connected;
  g_bDevConnected.store(any ? 1 : 0);
}

// The iterator is invalid once the entry is erased, so callers must not use it afterwards.
void DropIfEmpty(std::map<const CDeviceControl*, Entry>::iterator it) {
  if (!it->second.connected && it->second.held.portName.empty()) Table().erase(it);
}

}  // namespace

void SetHandleConnected(const CDeviceControl* dc, bool connected) {
  CLockGuard lock(g_csDevConnected);
  auto it = Table().find(dc);
  if (it == Table().end()) {
    if (!connected) return;
    it = Table().emplace(dc, Entry{}).first;
  }
  it->second.connected = connected;
  DropIfEmpty(it);
  UpdateAnyConnected();
}

bool IsHandleConnected(const CDeviceControl* dc) {
  CLockGuard lock(g_csDevConnected);
  const auto it = Table().find(dc);
  return it != Table().end() && it->second.connected;
}

bool AnyHandleConnected() { return g_bDevConnected.load() != 0; }

void SetHeldPort(const CDeviceControl* dc, const HeldPort& held) {
  CLockGuard lock(g_csDevConnected);
  auto it = Table().find(dc);
  if (it == Table().end()) {
    if (held.portName.empty()) return;
    it = Table().emplace(dc, Entry{}).first;
  }
  it->second.held = held;
  DropIfEmpty(it);
}

void ForgetHeldPort(const CDeviceControl* dc) noexcept {
  CLockGuard lock(g_csDevConnected);
  auto it = Table().find(dc);
  if (it == Table().end()) return;
  it->second.held = HeldPort{};
  DropIfEmpty(it);
}

// Returns copies, so that the caller can go through them after the lock is released.
std::vector<HeldPort> HeldPorts() {
  CLockGuard lock(g_csDevConnected);
  std::vector<HeldPort> ports;
  for (const auto& item : Table())
    if (!item.second.held.portName.empty()) ports.push_back(item.second.held);
  return ports;
}

void ForgetHandle(const CDeviceControl* dc) {
  CLockGuard lock(g_csDevConnected);
  Table().erase(dc);
  UpdateAnyConnected();
}

}  // namespace brindle::devctl
