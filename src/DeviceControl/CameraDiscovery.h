// Discovery with its own arguments: the ports, rates and workers of one call, a result that is the
// caller's, nothing process-wide; ports that this process's handles hold are answered from them.
// And the choice of exactly one camera by port, serial number or user-defined name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BrindleExt.h"

namespace brindle::devctl {

struct CameraDiscoveryArgs {
  bool everyPort = true;           // every port the module lists; else `ports`
  std::vector<std::string> ports;  // as the caller named them
  uint32_t rateMask = 0;           // as Brindle_SetDiscoveryRates
  uint32_t firstRate = 0;
  uint32_t workers = 0;            // 0: the default
};

// Fills *result (its nSize checked by the caller) and, when no camera was found, *summary with why
// ("no camera found: P: ..."). Statuses: CAML_STATUS_BAD_PARAMETER for bad rates or workers,
// CAML_STATUS_UNKNOWN_ERROR when the module cannot list its ports or templates.
CAML_STATUS DiscoverCameras(const CameraDiscoveryArgs& args, BRINDLE_DISCOVERY& result, std::string& summary);

// The one camera that key names (BRINDLE_OPEN_BY_*): its record and the full port name. On
// failure the status and a reason for the last-error text (ambiguity: every match listed).
struct ChosenCamera {
  CamL_DEV_INFO info{};
  std::string portName;
};
// rateMask, firstRate: as for DiscoverCameras (by port: every rate unless a mask is given).
CAML_STATUS ChooseCamera(uint32_t by, const char* key, uint32_t rateMask, uint32_t firstRate, ChosenCamera& chosen,
                         std::string& reason);

}  // namespace brindle::devctl
