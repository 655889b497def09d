// Handle exports that reach the handle's device control. Each is a thin wrapper over the call frame.
#include <memory>

#include "Api/ExportGuard.h"
#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "BrindleExt.h"
#include "DeviceControl/DeviceControl.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;

namespace {

// Runs op on the handle's device control at the export boundary; absent is answered with
// `absent`, never dereferenced.
template <typename Op>
CAML_STATUS WithDeviceControl(const char* exportName, CAML_HANDLE hHandle, CAML_STATUS absent, Op&& op) {
  // The lambdas capture op and absent by reference, which holds because Guarded and CallFrame hand
  // back the status they produce, so both have run by the time this returns. The pointer to the
  // device control is read inside the frame and must not be kept past it.
  return Guarded(exportName, [&] {
    return CallFrame(hHandle, [&](CManager& manager) {
      CDeviceControl* dc = manager.m_pDeviceControl;
      return dc != nullptr ? op(*dc) : absent;
    });
  });
}

}  // namespace

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_ConnectDevice(CAML_HANDLE hHandle) {
  return WithDeviceControl("OX_CamL_ConnectDevice", hHandle, CAML_STATUS_NOT_READY, [](CDeviceControl& dc) { return dc.ConnectDevice(); });
}

CAML_API CAML_STATUS CAML_CALL Brindle_Reconnect(CAML_HANDLE hHandle, uint32_t nFlags) {
  return WithDeviceControl("Brindle_Reconnect", hHandle, CAML_STATUS_NOT_READY, [&](CDeviceControl& dc) {
    // The flags are looked at inside the frame, so a handle without a device control answers
    // CAML_STATUS_NOT_READY even when nFlags is wrong. With nFlags = 1 the call ends here and
    // Reconnect is not reached.
    if (nFlags != 0) {
      brindle::api::NoteReason("nFlags must be 0");
      return CAML_STATUS_BAD_PARAMETER;
    }
    return dc.Reconnect();
  });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_DisConnectDevice(CAML_HANDLE hHandle) {
  return WithDeviceControl("OX_CamL_DisConnectDevice", hHandle, CAML_STATUS_NOT_READY, [](CDeviceControl& dc) { return dc.DisConnectDevice(); });
}

// The result is a plain 0 or 1, so a status can't be passed out. The frame is spelled out here
// because a missing device control must read as "not connected" with CAML_STATUS_OK, which
// WithDeviceControl would turn into a status.
CAML_API uint8_t CAML_CALL OX_CamL_IsDeviceConnected(CAML_HANDLE hHandle) {
  bool connected = false;
  // Only a handle that is not live counts as a failure; "not connected" is an answer.
  const CAML_STATUS status = Guarded("OX_CamL_IsDeviceConnected", [&] {
    return CallFrame(hHandle, [&connected](CManager& manager) {
      connected = manager.m_pDeviceControl != nullptr && manager.m_pDeviceControl->IsConnected();
      return CAML_STATUS_OK;
    });
  });
  // Reads as (status == OK && connected) ? 1 : 0. A failed frame gives 0, the same value as a
  // camera that is not connected.
  return status == CAML_STATUS_OK && connected ? 1 : 0;
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamXML(CAML_HANDLE hHandle, void* pData, uint32_t nDataSize,
                                                     uint32_t* pnDataLen) {
  return WithDeviceControl("OX_CamL_GetGenICamXML", hHandle, CAML_STATUS_NOT_READY,
                           [&](CDeviceControl& dc) { return dc.GetGenICamXML(pData, nDataSize, pnDataLen); });
}

// The unnamed parameters are neither read nor written, so the caller's length keeps its old value.
// The call still goes through the frame, so the handle is looked at before the answer
// "unsupported".
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamZIP(CAML_HANDLE hHandle, void*, uint32_t, uint32_t*) {
  return Guarded("OX_CamL_GetGenICamZIP", [&] {
    return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_UNSUPPORTED; });
  });
}

// A missing device control is answered with CAML_STATUS_BAD_HANDLE here and in OX_CamL_WriteMem,
// where the other calls say CAML_STATUS_NOT_READY. The argument order changes on the way: buffer,
// address, length becomes address, length, buffer.
CAML_API CAML_STATUS CAML_CALL OX_CamL_ReadMem(CAML_HANDLE hHandle, void* pBuffer, uint64_t nAddress,
                                               uint32_t nLength) {
  return WithDeviceControl("OX_CamL_ReadMem", hHandle, CAML_STATUS_BAD_HANDLE,
                           [&](CDeviceControl& dc) { return dc.ReadMem(nAddress, nLength, pBuffer); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_WriteMem(CAML_HANDLE hHandle, const void* pBuffer, uint64_t nAddress,
                                                uint32_t nLength) {
  // WriteMem takes address, buffer, length, which is not the order of ReadMem; swapping the two
  // patterns is easily done when copying.
  return WithDeviceControl("OX_CamL_WriteMem", hHandle, CAML_STATUS_BAD_HANDLE,
                           [&](CDeviceControl& dc) { return dc.WriteMem(nAddress, pBuffer, nLength); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_RegisterExceptionCallBack(CAML_HANDLE hHandle, CamLExceptionCallBack cbException,
                                                                 void* pUser) {
  // The old registration is never called once this returns: a call of it under way is waited
  // for after the handle's lock is left (the callback may be calling into this handle).
  std::shared_ptr<brindle::devctl::CLossNotice> notice;
  const CAML_STATUS status =
      WithDeviceControl("OX_CamL_RegisterExceptionCallBack", hHandle, CAML_STATUS_NOT_READY, [&](CDeviceControl& dc) {
        dc.RegisterExceptionCallBack(cbException, pUser);
        // Taken in the same frame as the registration. The shared pointer keeps the notice alive
        // after the frame is left, even if the device control goes away before the wait below.
        notice = dc.LossNotice();
        return CAML_STATUS_OK;
      });
  // Empty when the frame never reached the device control, and then there is nothing to wait for.
  // Waiting inside the lambda could deadlock with a callback that is blocked on this handle's
  // lock.
  if (notice) notice->WaitIdle();
  return status;
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t enBaudrate) {
  return WithDeviceControl("OX_CamL_SetDeviceBaudrate", hHandle, CAML_STATUS_NOT_READY,
                           [&](CDeviceControl& dc) { return dc.SetDeviceBaudrate(enBaudrate); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t* penBaudrate) {
  return WithDeviceControl("OX_CamL_GetDeviceBaudrate", hHandle, CAML_STATUS_NOT_READY,
                           [&](CDeviceControl& dc) { return dc.GetDeviceBaudrate(penBaudrate); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSupportDeviceBaudrate(CAML_HANDLE hHandle, uint32_t* pnBaudrateMask) {
  return WithDeviceControl("OX_CamL_GetSupportDeviceBaudrate", hHandle, CAML_STATUS_NOT_READY,
                           [&](CDeviceControl& dc) { return dc.GetSupportedBaudrates(pnBaudrateMask); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetSerialTimeOut(CAML_HANDLE hHandle, uint32_t nTimeOut) {
  return WithDeviceControl("OX_CamL_SetSerialTimeOut", hHandle, CAML_STATUS_NOT_READY,
                           [&](CDeviceControl& dc) { return dc.SetSerialTimeOut(nTimeOut); });
}

}  // extern "C"
