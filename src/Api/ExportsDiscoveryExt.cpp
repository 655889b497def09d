// Extension exports of discovery: probe rates, workers, the ports found in use.
#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "DeviceControl/DiscoveryOptions.h"

static_assert(BRINDLE_MAX_DISCOVERY_WORKERS == brindle::devctl::kMaxDiscoveryWorkers, "one worker limit");

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_SetDiscoveryRates(uint32_t nRateMask, uint32_t nFirstRate) {
  return brindle::api::Guarded("Brindle_SetDiscoveryRates",
                               [&] { return brindle::devctl::SetDiscoveryRates(nRateMask, nFirstRate); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetDiscoveryWorkers(uint32_t nWorkers) {
  return brindle::api::Guarded("Brindle_SetDiscoveryWorkers",
                               [&] { return brindle::devctl::SetDiscoveryWorkers(nWorkers); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetBusyPorts(CamL_SERIAL_PORT_LIST* pstPortList) {
  return brindle::api::Guarded("Brindle_GetBusyPorts", [&] { return brindle::devctl::GetBusyPorts(pstPortList); });
}

}  // extern "C"
