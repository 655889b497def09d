// Global exports that reach the logger.
#include "Brindle.h"
#include "Log/Logger.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetLogDebugLevel(uint32_t nLevel) {
  if (nLevel > 7) return CAML_STATUS_BAD_PARAMETER;
  GetLogger()->SetLevel(nLevel);
  return CAML_STATUS_OK;
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetCamLinkLogPath(const char* pLogPath) {
  if (pLogPath == nullptr) return CAML_STATUS_BAD_PARAMETER;
  return static_cast<CAML_STATUS>(GetLogger()->SetNames(pLogPath, "ZoZoz"));
}

}  // extern "C"
