// Extension exports of the log: records handed to the host.
#include <cstring>

#include "Api/ExportGuard.h"
#include "Api/ExportPath.h"
#include "BrindleExt.h"
#include "Log/FailureReason.h"
#include "Log/LogTap.h"

using brindle::api::Guarded;

extern "C" {

// Passes a wide log path and a host log callback on to the logging code, each inside Guarded under
// its own export name.
CAML_API CAML_STATUS CAML_CALL Brindle_SetCamLinkLogPathW(const wchar_t* pLogPath) {
  return Guarded("Brindle_SetCamLinkLogPathW", [&] { return brindle::api::SetLogPathAt({nullptr, pLogPath}); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_SetLogCallBack(BrindleLogCallBack cbLog, void* pUser, uint32_t nLevel) {
  return Guarded("Brindle_SetLogCallBack", [&] {
    const CAML_STATUS status = brindle::log::SetTap(cbLog, pUser, nLevel);
    // Just this status gets a reason noted here; the others go back unchanged. The length passed
    // leaves out the terminating zero.
    if (status == CAML_STATUS_BAD_PARAMETER) {
      const char* reason = "the level must be 1 to 7";
      brindle::log::NoteFailureReason(reason, std::strlen(reason));
    }
    return status;
  });
}

}  // extern "C"
