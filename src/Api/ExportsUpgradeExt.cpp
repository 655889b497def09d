// Extension exports of the upgrade: cancelling a transfer under way.
#include <cstring>

#include "Api/ExportGuard.h"
#include "Api/ExportPath.h"
#include "Api/HandleRegistry.h"
#include "BrindleExt.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"
#include "Upgrade/Upgrade.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;

namespace {
// Notes why a call fails, which the last-error text then shows in place of the general sentence
// for the status.
void Reason(const char* text) { brindle::log::NoteFailureReason(text, std::strlen(text)); }
}  // namespace

extern "C" {

// Enters no CallFrame here: the handle goes on to LocalUpgradeAt as it came, with the wide string
// as the second member of the path and the first one null.
CAML_API CAML_STATUS CAML_CALL Brindle_LocalUpgradeW(CAML_HANDLE hHandle, const wchar_t* pFilePathName) {
  return Guarded("Brindle_LocalUpgradeW", [&] { return brindle::api::LocalUpgradeAt(hHandle, {nullptr, pFilePathName}); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_CancelUpgrade(CAML_HANDLE hHandle) {
  return Guarded("Brindle_CancelUpgrade", [&] {
    return CallFrame(hHandle, [](CManager& manager) -> CAML_STATUS {
      if (manager.m_pUpgradeProc == nullptr) {
        Reason("no upgrade has been started on this handle");
        return CAML_STATUS_NOT_READY;
      }
      // Taken while CallFrame already holds the slot lock, so the order is slot lock first, then
      // m_csLock.
      brindle::rt::CLockGuard held(manager.m_csLock);
      // False means there was no transfer to stop; the host gets a reason and
      // CAML_STATUS_NOT_READY, and no warning is logged.
      if (!manager.m_pUpgradeProc->CancelTransfer()) {
        Reason("no file is being sent: no upgrade is under way, or the camera has the whole file and is "
               "writing its flash, which is never interrupted");
        return CAML_STATUS_NOT_READY;
      }
      BRINDLE_LOG(LOG_LEVEL_WARNING, "Brindle_CancelUpgrade", manager.m_chDevName,
                  "upgrade transfer cancelled by the host; the camera may need another upgrade");
      return CAML_STATUS_OK;
    });
  });
}

}  // extern "C"
