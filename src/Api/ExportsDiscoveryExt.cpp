// Extension exports of discovery: probe rates, workers, the ports found in use; discovery with its
// own arguments; a handle for exactly the camera asked for.
#include <string>

#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "DeviceControl/CameraDiscovery.h"
#include "DeviceControl/DiscoveryOptions.h"
#include "Log/FailureReason.h"
#include "Log/Logger.h"

// The public limit and the internal one are separate constants; raising just one of them stops the
// build here.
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

// ---- discovery with its own arguments, and a handle for exactly one camera ----------------------

namespace brindle::api {
// Declared by hand, so its parameter types must be kept equal to those of the definition: a
// difference shows up when linking, not when compiling.
CAML_STATUS CreateHandle(CAML_HANDLE* phHandle, uint32_t nLogFlag, const CamL_DEV_INFO* pstDevInfo,
                         const std::string& longPortName);
}

namespace {

constexpr const char* kDiscoverExport = "Brindle_DiscoverCameras";
constexpr const char* kCreateForExport = "Brindle_CreateHandleFor";

// Checks the arguments in full before any probing starts, so a refusal here leaves *pResult
// untouched. The caller must set pResult->nSize before the call.
CAML_STATUS DiscoverCameras(const char* const* ppPortNames, uint32_t nPortCount, uint32_t nRateMask,
                            uint32_t nFirstRate, uint32_t nWorkers, BRINDLE_DISCOVERY* pResult) {
  // The null test comes first because nSize is read through the pointer. A larger nSize passes; a
  // smaller one is refused, since results would be written past the caller's structure.
  if (pResult == nullptr || pResult->nSize < sizeof(BRINDLE_DISCOVERY)) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscoverExport, "", "pResult is %s.",
                pResult == nullptr ? "null" : "smaller than BRINDLE_DISCOVERY (set nSize to its size)");
    return CAML_STATUS_BAD_PARAMETER;
  }
  // A null list is accepted together with a count of 0, which asks for every port.
  if (nPortCount != 0 && ppPortNames == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscoverExport, "", "ppPortNames is null for %u ports.", nPortCount);
    return CAML_STATUS_BAD_PARAMETER;
  }
  // Tested before the loop, so a wild count can't make it walk far through the caller's array.
  if (nPortCount > BRINDLE_MAX_DISCOVERY_PORTS) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscoverExport, "", "%u ports asked for, a discovery takes at most %u.", nPortCount,
                BRINDLE_MAX_DISCOVERY_PORTS);
    return CAML_STATUS_BAD_PARAMETER;
  }
  brindle::devctl::CameraDiscoveryArgs args;
  args.everyPort = nPortCount == 0;
  for (uint32_t i = 0; i < nPortCount; ++i) {
    // A std::string must not be built from a null pointer. One null name refuses the whole call,
    // also when the names before it were good.
    if (ppPortNames[i] == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kDiscoverExport, "", "Port name %u is null.", i);
      return CAML_STATUS_BAD_PARAMETER;
    }
    args.ports.emplace_back(ppPortNames[i]);
  }
  args.rateMask = nRateMask;
  args.firstRate = nFirstRate;
  args.workers = nWorkers;
  std::string summary;
  const CAML_STATUS status = brindle::devctl::DiscoverCameras(args, *pResult, summary);
  // The summary becomes a notice on success only; after a failure the last-error text is left to
  // what the failure itself recorded.
  if (status == CAML_STATUS_OK && !summary.empty()) brindle::api::SetLastNotice(kDiscoverExport, summary.c_str());
  return status;
}

// Chooses the camera first and creates the handle from what was found, so a failed choice creates
// nothing. The caller's pstDevInfo is optional and is written last.
CAML_STATUS CreateHandleFor(CAML_HANDLE* phHandle, uint32_t nBy, const char* pKey, uint32_t nRateMask,
                            uint32_t nFirstRate, uint32_t nLogFlag, CamL_DEV_INFO* pstDevInfo) {
  if (phHandle == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kCreateForExport, "", "phHandle is null: there is nowhere to put the handle");
    return CAML_STATUS_BAD_PARAMETER;
  }
  brindle::devctl::ChosenCamera chosen;
  std::string reason;
  const CAML_STATUS status = brindle::devctl::ChooseCamera(nBy, pKey, nRateMask, nFirstRate, chosen, reason);
  if (status != CAML_STATUS_OK) {
    // The reason already sums up every probe; the probes' own records, logged first, would push it
    // out of the last-error text's room.
    brindle::log::ClearFailureReason();
    BRINDLE_LOG(LOG_LEVEL_ERROR, kCreateForExport, "", "%s", reason.c_str());
    return status;
  }
  // The device info has a fixed-size field for the port name. A name longer than the field is
  // passed to CreateHandle separately; one that is exactly as long still counts as fitting, and
  // then an empty string is passed.
  const bool longPort = chosen.portName.size() > sizeof chosen.info.chPortName;
  const CAML_STATUS created =
      brindle::api::CreateHandle(phHandle, nLogFlag, &chosen.info, longPort ? chosen.portName : std::string());
  // On failure *pstDevInfo keeps its old contents, so the caller can't take it for the description
  // of an open handle.
  if (created == CAML_STATUS_OK && pstDevInfo != nullptr) *pstDevInfo = chosen.info;
  return created;
}

}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_DiscoverCameras(const char* const* ppPortNames, uint32_t nPortCount,
                                                       uint32_t nRateMask, uint32_t nFirstRate, uint32_t nWorkers,
                                                       BRINDLE_DISCOVERY* pResult) {
  // No handle exists for this call, so it runs under Guarded alone, without a call frame.
  return brindle::api::Guarded(kDiscoverExport, [&] {
    return DiscoverCameras(ppPortNames, nPortCount, nRateMask, nFirstRate, nWorkers, pResult);
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_CreateHandleFor(CAML_HANDLE* phHandle, uint32_t nBy, const char* pKey,
                                                       uint32_t nRateMask, uint32_t nFirstRate, uint32_t nLogFlag,
                                                       CamL_DEV_INFO* pstDevInfo) {
  return brindle::api::Guarded(kCreateForExport, [&] {
    return CreateHandleFor(phHandle, nBy, pKey, nRateMask, nFirstRate, nLogFlag, pstDevInfo);
  });
}

}  // extern "C"
