// Exports that create, destroy or take a handle. Each is a thin wrapper over the call frame.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Api/ExportGuard.h"
#include "Api/ExportPath.h"
#include "Api/HandleRegistry.h"
#include "Brindle.h"
#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"
#include "Manager/Manager.h"
#include "Upgrade/Upgrade.h"

using brindle::api::CallFrame;
using brindle::api::Guarded;
using brindle::api::NoteReason;

namespace brindle::api {

// longPortName: the port's name when it does not fit the record ("" when it does).
CAML_STATUS CreateHandle(CAML_HANDLE* phHandle, uint32_t nLogFlag, const CamL_DEV_INFO* pstDevInfo,
                         const std::string& longPortName) {
  // A null output could never receive the handle: refuse before anything is built.
  if (phHandle == nullptr) {
    NoteReason("phHandle is null: there is nowhere to put the handle");
    return CAML_STATUS_BAD_PARAMETER;
  }
  if (brindle::api::GetOrCreateRegistry() == nullptr) return CAML_STATUS_NO_RESOURCE;
  auto* manager = new (std::nothrow) CManager();
  if (manager == nullptr) return CAML_STATUS_BAD_HANDLE;
  CAML_HANDLE handle = nullptr;
  brindle::rt::CLock* lock = nullptr;
  if (!brindle::api::RegisterManager(manager, &handle, &lock)) {
    delete manager;
    return CAML_STATUS_BAD_HANDLE;
  }
  // Set up under the slot lock; the value reaches the caller only once the set-up has worked.
  CAML_STATUS status = CAML_STATUS_BAD_HANDLE;
  try {
    status = manager->Init(nLogFlag, pstDevInfo);
  } catch (...) {
    status = CAML_STATUS_BAD_HANDLE;
  }
  if (status == CAML_STATUS_OK && !longPortName.empty() && manager->m_pDeviceControl != nullptr)
    manager->m_pDeviceControl->SetLongPortName(longPortName);
  if (status == CAML_STATUS_OK && manager->m_pDeviceControl != nullptr)
    brindle::api::SetProgress(handle, manager->m_pDeviceControl->Progress());
  if (status == CAML_STATUS_OK) {
    *phHandle = handle;
    lock->Leave();
    return CAML_STATUS_OK;
  }
  // The slot is emptied before its lock is left: whoever gets the lock next sees it free.
  brindle::api::ReleaseSlot(handle);
  lock->Leave();
  delete manager;
  return CAML_STATUS_BAD_HANDLE;
}

}  // namespace brindle::api

namespace brindle::api {

// The upgrade of a char* (host code page) or wide path; a null path loads the previous file again.
CAML_STATUS LocalUpgradeAt(CAML_HANDLE hHandle, ExportPath where) {
  std::string path;
  if (!where.Null() && !where.Convert(&path)) return CAML_STATUS_BAD_PARAMETER;
  const char* file = where.Null() ? nullptr : path.c_str();
  return CallFrame(hHandle, [file](CManager& manager) { return manager.LocalUpgrade(file); });
}

}  // namespace brindle::api

extern "C" {

CAML_API CAML_STATUS CAML_CALL OX_CamL_CreateHandle(CAML_HANDLE* phHandle, uint32_t nLogFlag,
                                                    const CamL_DEV_INFO* pstDevInfo) {
  return Guarded("OX_CamL_CreateHandle",
                 [&] { return brindle::api::CreateHandle(phHandle, nLogFlag, pstDevInfo, std::string()); });
}

CAML_API CAML_STATUS CAML_CALL OX_CamL_DestroyHandle(CAML_HANDLE hHandle) {
  // No loss callback starts once the handle is going; one under way is waited for after the
  // handle's lock is left (it may be calling into this handle), so that the caller may free the
  // callback's context as soon as this returns.
  std::shared_ptr<brindle::devctl::CLossNotice> notice;
  const CAML_STATUS status = Guarded("OX_CamL_DestroyHandle", [&] {
    // A connect running on the handle holds its lock until it ends (a download at 9600 baud takes
    // minutes): it is stopped at its next packet instead, and fails.
    const auto progress = brindle::api::FindProgress(hHandle);
    if (progress && progress->Cancel())
      BRINDLE_LOG(LOG_LEVEL_WARNING, "OX_CamL_DestroyHandle", "",
                  "The connect running on the handle is cancelled: the handle is being destroyed.");
    return CallFrame(hHandle, [hHandle, &notice](CManager& manager) -> CAML_STATUS {
      if (manager.m_pDeviceControl != nullptr) {
        notice = manager.m_pDeviceControl->LossNotice();
        notice->Close();
      }
      if (manager.DeInit() != CAML_STATUS_OK) return CAML_STATUS_BAD_HANDLE;
      // Still under the slot lock: waiters see the empty slot when they get the lock.
      brindle::api::ReleaseSlot(hHandle);
      delete &manager;
      return CAML_STATUS_OK;
    });
  });
  if (notice) notice->WaitIdle();
  return status;
}

// ---- upgrade ----------------------------------------------------------------------------------

// Loads the file and starts the transfer; returns at once, the transfer runs on threads of its own.
CAML_API CAML_STATUS CAML_CALL OX_CamL_LocalUpgrade(CAML_HANDLE hHandle, const char* pFilePathName) {
  return Guarded("OX_CamL_LocalUpgrade", [&] { return brindle::api::LocalUpgradeAt(hHandle, {pFilePathName, nullptr}); });
}

// The one export whose output is meaningful with a non-zero result: the progress is written
// whatever the status, including before the first upgrade (0, CAML_STATUS_NOT_READY).
CAML_API CAML_STATUS CAML_CALL OX_CamL_GetUpgradeProcess(CAML_HANDLE hHandle, uint32_t* pnProcess) {
  return Guarded("OX_CamL_GetUpgradeProcess", [&] {
    return CallFrame(hHandle, [pnProcess](CManager& manager) -> CAML_STATUS {
      if (manager.m_pUpgradeProc == nullptr) {
        NoteReason("no upgrade has been started on this handle");
        return CAML_STATUS_NOT_READY;
      }
      // Keeps a new upgrade from starting and the upgrade object from going away meanwhile.
      brindle::rt::CLockGuard held(manager.m_csLock);
      if (pnProcess == nullptr) {
        NoteReason("pnProcess is null");
        return CAML_STATUS_BAD_PARAMETER;
      }
      // Status first: a failing transfer writes its progress 0 before its status.
      const uint32_t status = manager.m_pUpgradeProc->m_nStatus;
      *pnProcess = manager.m_pUpgradeProc->m_nProgress;
      // The upgrade's threads recorded why it failed; that is this call's reason too.
      if (status != CAML_STATUS_OK) NoteReason(manager.m_pUpgradeProc->m_chFailure);
      return status;
    });
  });
}

}  // extern "C"
