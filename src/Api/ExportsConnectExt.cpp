// Extension exports about a handle's link: the progress of its connect, cancelling it, its statistics.
// Progress and cancel take no handle lock: the connect holds it for its whole run.
#include <cstring>
#include <memory>

#include "Api/ExportGuard.h"
#include "Api/HandleRegistry.h"
#include "BrindleExt.h"
#include "DeviceControl/ConnectProgress.h"
#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;

namespace {
// Each name serves twice, as the export name handed to Guarded and as the source of the log lines.
// Guarded passes it on to SetLastError, which composes its text later, so these must stay literals
// that outlive the call.
constexpr const char* kLinkStats = "Brindle_GetLinkStats";
constexpr const char* kProgress = "Brindle_GetConnectProgress";
constexpr const char* kCancel = "Brindle_CancelConnect";
}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_GetConnectProgress(CAML_HANDLE hHandle, BRINDLE_CONNECT_PROGRESS* pProgress) {
  return Guarded(kProgress, [&]() -> CAML_STATUS {
    // The shared_ptr keeps the progress object alive until this call returns, whatever other
    // threads do with the handle meanwhile. The handle is checked before pProgress, so a bad
    // handle with a null pointer gives CAML_STATUS_BAD_HANDLE.
    const std::shared_ptr<brindle::devctl::CConnectProgress> progress = brindle::api::FindProgress(hHandle);
    if (!progress) return CAML_STATUS_BAD_HANDLE;
    if (pProgress == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProgress, "", "pProgress is null.");
      return CAML_STATUS_BAD_PARAMETER;
    }
    // The caller must set nSize before the call. A larger value passes: with nSize 80, the 64
    // bytes known here are written and the last 16 stay as they were.
    if (pProgress->nSize < sizeof(BRINDLE_CONNECT_PROGRESS)) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kProgress, "", "pProgress->nSize is %u, less than sizeof(BRINDLE_CONNECT_PROGRESS) (64).",
                  pProgress->nSize);
      return CAML_STATUS_BAD_PARAMETER;
    }
    const brindle::devctl::CConnectProgress::Snapshot s = progress->Read();
    BRINDLE_CONNECT_PROGRESS out;
    // Clears padding and any field not set below, so no stray stack bytes reach the host.
    std::memset(&out, 0, sizeof out);
    out.nSize = pProgress->nSize;  // as the caller gave it
    out.nPhase = s.phase;
    out.nBytesDone = s.bytesDone;
    out.nBytesTotal = s.bytesTotal;
    out.nElapsedMs = s.elapsedMs;
    out.nLeftMs = s.leftMs;
    out.nFromCache = s.fromCache ? 1u : 0u;
    out.nResult = s.result;
    // The host's struct is written only here, so a failing call leaves it unchanged.
    std::memcpy(pProgress, &out, sizeof out);
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_CancelConnect(CAML_HANDLE hHandle) {
  return Guarded(kCancel, [&]() -> CAML_STATUS {
    const std::shared_ptr<brindle::devctl::CConnectProgress> progress = brindle::api::FindProgress(hHandle);
    if (!progress) return CAML_STATUS_BAD_HANDLE;
    // Cancel() returning false means there was nothing to cancel, which the host sees as
    // CAML_STATUS_NOT_READY, distinct from a bad handle.
    if (!progress->Cancel()) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, kCancel, "", "No connect is running on this handle.");
      return CAML_STATUS_NOT_READY;
    }
    BRINDLE_LOG(LOG_LEVEL_WARNING, kCancel, "", "The connect running on the handle is cancelled by the host.");
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL Brindle_GetLinkStats(CAML_HANDLE hHandle, BRINDLE_LINK_STATS* pStats) {
  return Guarded(kLinkStats, [&] {
    // Unlike the two exports above, this one needs the manager, which CallFrame passes to the
    // body. The argument checks sit inside it so that their log lines can carry the device name.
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
      // Tested after the arguments, so a null or undersized pStats is reported as
      // CAML_STATUS_BAD_PARAMETER even when there is no device control.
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
      // Copies the 128 bytes known here, even if nSize is larger.
      std::memcpy(pStats, &out, sizeof out);
      return CAML_STATUS_OK;
    });
  });
}

}  // extern "C"
