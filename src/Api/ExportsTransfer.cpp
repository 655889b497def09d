// The fast-transfer setting of a handle: read and written under the handle's lock; the connect and
// the upgrade read it when their transfer begins.
#include "Api/ExportGuard.h"
#include "Api/HandleRegistry.h"
#include "BrindleExt.h"
#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;

extern "C" {

// CallFrame refuses a dead handle with CAML_STATUS_BAD_HANDLE before the lambda runs, so bEnable
// is only looked at once the handle and its device control are there.
CAML_API CAML_STATUS CAML_CALL Brindle_SetFastTransfers(CAML_HANDLE hHandle, uint32_t bEnable) {
  return Guarded("Brindle_SetFastTransfers", [&] {
    return CallFrame(hHandle, [&](CManager& manager) {
      CDeviceControl* dc = manager.m_pDeviceControl;
      if (dc == nullptr) return CAML_STATUS_NOT_READY;
      // The value is compared, not turned into a truth value: 2 is refused and the stored setting
      // stays as it was.
      if (bEnable > 1) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, "Brindle_SetFastTransfers", dc->m_chDevName, "bEnable[%u] is neither 0 nor 1.",
                    bEnable);
        return CAML_STATUS_BAD_PARAMETER;
      }
      dc->m_bFastTransfers.store(bEnable);
      return CAML_STATUS_OK;
    });
  });
}

// Reads the value that Brindle_SetFastTransfers stores, with the same order of checks.
CAML_API CAML_STATUS CAML_CALL Brindle_GetFastTransfers(CAML_HANDLE hHandle, uint32_t* pbEnable) {
  return Guarded("Brindle_GetFastTransfers", [&] {
    return CallFrame(hHandle, [&](CManager& manager) {
      CDeviceControl* dc = manager.m_pDeviceControl;
      if (dc == nullptr) return CAML_STATUS_NOT_READY;
      // Checked before the load; on every failing path *pbEnable is left unwritten, so the caller
      // must look at the status first.
      if (pbEnable == nullptr) {
        BRINDLE_LOG(LOG_LEVEL_ERROR, "Brindle_GetFastTransfers", dc->m_chDevName, "pbEnable is NULL.");
        return CAML_STATUS_BAD_PARAMETER;
      }
      *pbEnable = dc->m_bFastTransfers.load();
      return CAML_STATUS_OK;
    });
  });
}

}  // extern "C"
