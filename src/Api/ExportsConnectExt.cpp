// Extension exports about a handle's link: its statistics.
#include <cstring>

#include "Api/ExportGuard.h"
#include "Api/HandleRegistry.h"
#include "BrindleExt.h"
#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;

namespace {
constexpr const char* kLinkStats = "Brindle_GetLinkStats";
}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_GetLinkStats(CAML_HANDLE hHandle, BRINDLE_LINK_STATS* pStats) {
  return Guarded(kLinkStats, [&] {
    return CallFrame(hHandle, [pStats](CManager& manager) -> CAML_STATUS {
      if (pStats == nullptr) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kLinkStats, manager.m_chDevName, "pStats is null.");
        return CAML_STATUS_BAD_PARAMETER;
      }
      if (pStats->nSize < sizeof(BRINDLE_LINK_STATS)) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, kLinkStats, manager.m_chDevName,
                    "pStats->nSize is %u, less than sizeof(BRINDLE_LINK_STATS) (128).", pStats->nSize);
        return CAML_STATUS_BAD_PARAMETER;
      }
      if (manager.m_pDeviceControl == nullptr) return CAML_STATUS_NOT_READY;
      const CDeviceControl::LinkCounts counts = manager.m_pDeviceControl->LinkCounters();
      BRINDLE_LINK_STATS out;
      std::memset(&out, 0, sizeof out);
      out.nSize = pStats->nSize;  // as the caller gave it
      out.nExchanges = counts.link.answered;
      out.nResends = counts.link.resends;
      out.nDamaged = counts.link.corruptPackets;
      out.nTimeouts = counts.link.timeouts;
      out.nPending = counts.link.pendingAcks;
      out.nRateChanges = counts.rateChanges;
      out.nLosses = counts.losses;
      out.nReconnects = counts.reconnects;
      std::memcpy(pStats, &out, sizeof out);
      return CAML_STATUS_OK;
    });
  });
}

}  // extern "C"
