// Exports that create, destroy or take a handle. Each is a thin wrapper over the call frame.
#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "Manager/Manager.h"

using brindle::api::CallFrame;

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_CreateHandle(CAML_HANDLE* phHandle, uint32_t nLogFlag,
                                                    const CamL_DEV_INFO* pstDevInfo) {
  // A null output could never receive the handle: refuse before anything is built.
  if (phHandle == nullptr) return CAML_STATUS_BAD_PARAMETER;
  if (brindle::api::GetOrCreateRegistry() == nullptr) return CAML_STATUS_NO_RESOURCE;
  CManager* manager = brindle::api::CreateAndRegisterManager();
  if (manager == nullptr) return CAML_STATUS_BAD_HANDLE;

  brindle::rt::CCriticalSection* lock = nullptr;
  if (brindle::api::EnterHandle(manager, &lock) != manager) {
    brindle::api::ReleaseSlot(manager);
    delete manager;
    return CAML_STATUS_BAD_HANDLE;
  }
  CAML_STATUS status = CAML_STATUS_BAD_HANDLE;
  try {
    status = manager->Init(nLogFlag, pstDevInfo);
  } catch (...) {
    status = CAML_STATUS_BAD_HANDLE;
  }
  if (status == CAML_STATUS_OK) {
    *phHandle = manager;
    lock->Leave();
    return CAML_STATUS_OK;
  }
  lock->Leave();
  brindle::api::ReleaseSlot(manager);
  delete manager;
  return CAML_STATUS_BAD_HANDLE;
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_DestroyHandle(CAML_HANDLE hHandle) {
  return CallFrame(hHandle, [](CManager& manager) -> CAML_STATUS {
    if (manager.DeInit() != CAML_STATUS_OK) return CAML_STATUS_BAD_HANDLE;
    // Still under the slot lock: waiters see the empty slot when they get the lock.
    brindle::api::ReleaseSlot(&manager);
    delete &manager;
    return CAML_STATUS_OK;
  });
}

// ---- handle-taking exports. Device control and upgrade land in later changes; until then a live
// handle has neither, and each call answers as it does for a handle without them. -----------------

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

CAML_API CAML_STATUS CAML_CALL OX_CamL_LocalUpgrade(CAML_HANDLE hHandle, const char* pFilePathName) {
  return CallFrame(hHandle, [pFilePathName](CManager& manager) { return manager.LocalUpgrade(pFilePathName); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_GetUpgradeProcess(CAML_HANDLE hHandle, uint32_t* pnProcess) {
  return CallFrame(hHandle, [pnProcess](CManager& manager) -> CAML_STATUS {
    if (manager.m_pUpgradeProc == nullptr) return CAML_STATUS_NOT_READY;
    if (pnProcess == nullptr) return CAML_STATUS_BAD_PARAMETER;
    return CAML_STATUS_NOT_READY;
  });
}

}  // extern "C"
