// Library-level exports: they need no handle and no other subsystem.
#include "Api/ExportGuard.h"
#include "Brindle.h"

extern "C" {

CAML_API uint32_t CAML_CALL OX_CamL_GetSDKVersion(void) { return CAML_SDK_VERSION; }

CAML_API uint32_t CAML_CALL OX_CamL_GetDriverVersion(void) { return 0; }

namespace {
// The one body behind the acquisition calls: this library does not acquire images.
CAML_STATUS Unsupported(const char* exportName) {
  return brindle::api::Guarded(exportName, [] {
    static const char kReason[] = "this library controls cameras over the serial channel and does not acquire images";
    brindle::log::NoteFailureReason(kReason, sizeof kReason - 1);
    return CAML_STATUS_UNSUPPORTED;
  });
}
}  // namespace

CAML_API CAML_STATUS CAML_CALL OX_CamL_StartAcquisition(CAML_HANDLE) { return Unsupported("OX_CamL_StartAcquisition"); }

CAML_API CAML_STATUS CAML_CALL OX_CamL_StopAcquisition(CAML_HANDLE) { return Unsupported("OX_CamL_StopAcquisition"); }

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetOneFrameTimeout(CAML_HANDLE, void*, uint32_t, uint32_t*, uint32_t) {
  return Unsupported("OX_CamL_GetOneFrameTimeout");
}

}  // extern "C"
