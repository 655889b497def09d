// Global exports that reach the logger.
#include "Brindle.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetLogDebugLevel(uint32_t nLevel) {
  if (nLevel > 7) return CAML_STATUS_BAD_PARAMETER;
  return CAML_STATUS_OK;  // the logger's setter lands with the logger
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetCamLinkLogPath(const char* pLogPath) {
  if (pLogPath == nullptr) return CAML_STATUS_BAD_PARAMETER;
  return CAML_STATUS_UNSUPPORTED;  // lands with the logger
}

}  // extern "C"
