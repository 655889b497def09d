// The wire trace's callback for hosts.
#include "Api/ExportGuard.h"
#include "BrindleExt.h"
#include "Log/WireLog.h"

extern "C" {

CAML_API CAML_STATUS CAML_CALL Brindle_SetWireTraceCallBack(BRINDLE_WIRE_TRACE_CALLBACK pfnCallBack, void* pContext) {
  return brindle::api::Guarded("Brindle_SetWireTraceCallBack", [&] {
    brindle::log::SetWireTraceCallBack(pfnCallBack, pContext);
    return CAML_STATUS_OK;
  });
}

}  // extern "C"
