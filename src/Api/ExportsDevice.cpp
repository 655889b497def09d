// Handle exports that reach the handle's device control. Each is a thin wrapper over the call frame.
#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;

extern "C" {

// Device control lands in a later change; until then a live handle has none, and each call answers
// as it does for a handle without device control.

CAML_API CAML_STATUS CAML_CALL OX_CamL_ConnectDevice(CAML_HANDLE hHandle) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_DisConnectDevice(CAML_HANDLE hHandle) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API uint8_t CAML_CALL OX_CamL_IsDeviceConnected(CAML_HANDLE hHandle) {
  bool connected = false;
  CallFrame(hHandle, [&connected](CManager& manager) {
    connected = manager.m_pDeviceControl != nullptr && false;
    return CAML_STATUS_OK;
  });
  return connected ? 1 : 0;
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamXML(CAML_HANDLE hHandle, void*, uint32_t, uint32_t*) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetGenICamZIP(CAML_HANDLE hHandle, void*, uint32_t, uint32_t*) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_UNSUPPORTED; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_ReadMem(CAML_HANDLE hHandle, void*, uint64_t, uint32_t) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_BAD_HANDLE; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_WriteMem(CAML_HANDLE hHandle, const void*, uint64_t, uint32_t) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_BAD_HANDLE; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_RegisterExceptionCallBack(CAML_HANDLE hHandle, CamLExceptionCallBack,
                                                                 void*) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetDeviceBaudrate(CAML_HANDLE hHandle, uint32_t*) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetSupportDeviceBaudrate(CAML_HANDLE hHandle, uint32_t*) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_SetSerialTimeOut(CAML_HANDLE hHandle, uint32_t) {
  return CallFrame(hHandle, [](CManager&) { return CAML_STATUS_NOT_READY; });
}

}  // extern "C"
