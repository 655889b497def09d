// Global exports that reach the logger.
#include <cstring>
#include <string>

#include "Api/ExportGuard.h"
#include "Api/ExportPath.h"
#include "Brindle.h"
#include "Log/FailureReason.h"
#include "Log/Logger.h"

using brindle::api::Guarded;
using brindle::api::NoteReason;

namespace brindle::api {

// The log folder of a char* (host code page) or wide path.
CAML_STATUS SetLogPathAt(ExportPath where) {
  if (where.Null()) {
    NoteReason("the path is null");
    return CAML_STATUS_BAD_PARAMETER;
  }
  std::string path;
  if (!where.Convert(&path)) return CAML_STATUS_BAD_PARAMETER;
  return static_cast<CAML_STATUS>(GetLogger()->SetNames(path.c_str(), "ZoZoz"));
}

}  // namespace brindle::api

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
  return Guarded("OX_CamL_SetCamLinkLogPath", [&] { return brindle::api::SetLogPathAt({pLogPath, nullptr}); });
}

}  // extern "C"
