// CManager: the object behind a handle. Owns the handle's device control and upgrade engine and,
// when asked, starts the process-wide logger for the whole process.
#pragma once

#include <cstdint>

#include "Brindle.h"
#include "Runtime/Runtime.h"

class CDeviceControl;
class CUpgradeProc;

class CManager {
 public:
  CManager();
  ~CManager();
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;

  CAML_STATUS Init(uint32_t nLogFlag, const CamL_DEV_INFO* pstDevInfo);
  CAML_STATUS DeInit();
  CAML_STATUS LocalUpgrade(const char* pFilePathName);

  char m_chDevName[256];
  CDeviceControl* m_pDeviceControl;
  CUpgradeProc* m_pUpgradeProc;
  brindle::rt::CLock m_csLock{brindle::rt::ELockRank::kManager};
  uint32_t m_bLogOwner;

 private:
  // Configures and starts the process-wide logger; becomes its owner when this call started it.
  void StartLogger();
};

// Level callback handed to the logger: writes one record naming the key and the level.
void SetLogLevelCallBack(uint32_t level, const char* name, void* context);
