// Global exports that reach the logger.
#include <cstring>

#include "Api/ExportGuard.h"
#include "Brindle.h"
#include "Log/FailureReason.h"
#include "Log/Logger.h"

using brindle::api::Guarded;
using brindle::api::NoteReason;

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetLogDebugLevel(uint32_t nLevel) {
  return Guarded("OX_CamL_SetLogDebugLevel", [&] {
    if (nLevel > 7) {
      NoteReason("the level must be 0 to 7");
      return CAML_STATUS_BAD_PARAMETER;
    }
    GetLogger()->SetLevel(nLevel);
    return CAML_STATUS_OK;
  });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetCamLinkLogPath(const char* pLogPath) {
  return Guarded("OX_CamL_SetCamLinkLogPath", [&] {
    if (pLogPath == nullptr) {
      NoteReason("the path is null");
      return CAML_STATUS_BAD_PARAMETER;
    }
    return static_cast<CAML_STATUS>(GetLogger()->SetNames(pLogPath, "ZoZoz"));
  });
}

}  // extern "C"
