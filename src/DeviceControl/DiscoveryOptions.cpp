/*
 * Holds the process-wide discovery settings and the list of ports last found busy. The settings
 * are separate atomics that the setters check before storing and CurrentDiscoveryOptions copies
 * out; the busy list has its own mutex, because a vector cannot be swapped atomically.
 */
#include "DeviceControl/DiscoveryOptions.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "DeviceControl/DeviceText.h"
#include "Log/Logger.h"

namespace brindle::devctl {

namespace {

constexpr uint32_t kAllRates = 0xFF;  // CAML_BAUDRATE_9600 .. CAML_BAUDRATE_921600
constexpr size_t kMaxListedName = 64;

std::atomic<uint32_t> g_rateMask{0};
std::atomic<uint32_t> g_firstRate{0};
std::atomic<uint32_t> g_workers{kMaxDiscoveryWorkers};

std::mutex g_busyLock;
std::vector<std::string> g_busyPorts;

// Clearing the lowest set bit leaves zero only for a single bit: 0x10 & 0x0F is 0, but 0x18 & 0x17
// is 0x10, so 0x18 is refused. 0x100 passes that test and fails the range test.
bool OneRateBit(uint32_t bit) { return bit != 0 && (bit & (bit - 1)) == 0 && (bit & kAllRates) == bit; }

}  // namespace

DiscoveryOptions CurrentDiscoveryOptions() {
  DiscoveryOptions o;
  o.rateMask = g_rateMask.load();
  o.firstRate = g_firstRate.load();
  o.workers = g_workers.load();
  return o;
}

CAML_STATUS SetDiscoveryRates(uint32_t mask, uint32_t first) {
  // Both values are checked before either is stored, so a refused call changes nothing. Zero is
  // accepted for each.
  if ((mask & ~kAllRates) != 0 || (first != 0 && !OneRateBit(first))) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "Brindle_SetDiscoveryRates", "",
                "Rate mask 0x%X or first rate 0x%X is not made of baud-rate bits 0x1..0x80.", mask, first);
    return CAML_STATUS_BAD_PARAMETER;
  }
  g_rateMask.store(mask);
  g_firstRate.store(first);
  return CAML_STATUS_OK;
}

CAML_STATUS SetDiscoveryWorkers(uint32_t workers) {
  if (workers > kMaxDiscoveryWorkers) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "Brindle_SetDiscoveryWorkers", "", "%u workers asked for, at most %u run.", workers,
                kMaxDiscoveryWorkers);
    return CAML_STATUS_BAD_PARAMETER;
  }
  g_workers.store(workers == 0 ? kMaxDiscoveryWorkers : workers);
  return CAML_STATUS_OK;
}

// Replaces the whole list; an empty vector clears it.
void SetBusyPorts(const std::vector<std::string>& ports) {
  std::lock_guard<std::mutex> lock(g_busyLock);
  g_busyPorts = ports;
}

CAML_STATUS GetBusyPorts(CamL_SERIAL_PORT_LIST* pstPortList) {
  if (pstPortList == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "Brindle_GetBusyPorts", "", "Port list is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  // CopyToField writes no terminating zero, so the cleared slot supplies it for shorter names.
  std::memset(pstPortList, 0, sizeof(*pstPortList));
  std::lock_guard<std::mutex> lock(g_busyLock);
  uint32_t n = 0;
  for (const std::string& port : g_busyPorts) {
    if (n >= CAML_MAX_PORTS) break;
    // A skipped name takes no slot, so the entries stay contiguous and nPortNum counts only copied
    // names.
    if (port.size() > kMaxListedName) continue;  // as the port list does
    CopyToField(pstPortList->chPortName[n], CAML_PORT_NAME_SLOT, port);
    ++n;
  }
  pstPortList->nPortNum = n;
  return CAML_STATUS_OK;
}

}  // namespace brindle::devctl
