// Process-wide options of discovery (the Brindle_ discovery exports) and what the last discovery
// found besides cameras: the ports that were in use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Brindle.h"

namespace brindle::devctl {

// At most this many probes run at the same time.
constexpr uint32_t kMaxDiscoveryWorkers = 16;

struct DiscoveryOptions {
  uint32_t rateMask = 0;   // rates probed on every port; 0: the default choice (see Discovery.cpp)
  uint32_t firstRate = 0;  // one rate bit probed first, 0: none
  uint32_t workers = kMaxDiscoveryWorkers;
};

DiscoveryOptions CurrentDiscoveryOptions();
// mask: rate bits (CAML_BAUDRATE_9600 ... CAML_BAUDRATE_921600) or 0; first: 0 or one of those bits.
CAML_STATUS SetDiscoveryRates(uint32_t mask, uint32_t first);
// 1 .. kMaxDiscoveryWorkers; 0 restores the default (kMaxDiscoveryWorkers). 1: every probe on the
// calling thread, one after the other.
CAML_STATUS SetDiscoveryWorkers(uint32_t workers);

// Replaced by every discovery that got as far as probing.
void SetBusyPorts(const std::vector<std::string>& ports);
// Zero-fills the record, then lists the ports the last discovery found in use, in probe order.
CAML_STATUS GetBusyPorts(CamL_SERIAL_PORT_LIST* pstPortList);

}  // namespace brindle::devctl
