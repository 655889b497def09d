/*
 * Ties device control, the upgrade object and the logger's run to the lifetime of one handle. Init
 * builds them in the order logger, device control, upgrade; a failing step throws its status, and
 * the handler calls DeInit to remove what exists. DeInit goes the opposite way and skips absent
 * parts, so it can run again from the destructor. The logger is shared by the process, so
 * m_bLogOwner records whether this object started it and may stop it. LocalUpgrade depends on a
 * successful Init.
 */
#include "Manager/Manager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"
#include "Upgrade/Upgrade.h"

namespace {

constexpr const char* kLogDirectory = "RoDAVOdi";
constexpr size_t kPathSize = 260;

// Length of a fixed text field: up to its first zero, never past its size.
int FieldLength(const char* field, size_t size) {
  const void* zero = std::memchr(field, 0, size);
  return static_cast<int>(zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size);
}

// <Windows directory>/Temp/RoDAVOdi/LogServer.ini; empty when the directory is unknown or the
// path would not fit.
void ConfigPath(char (&path)[kPathSize]) {
  path[0] = '\0';
  char windows[kPathSize + 1] = {};
  if (brindle::platform::WindowsDirectory(windows, sizeof(windows)) == 0) return;
  const int n = std::snprintf(path, sizeof(path), "%s/Temp/%s/LogServer.ini", windows, kLogDirectory);
  // The result is the length the whole path needs: 259 characters fit with the terminator, 260 do
  // not. A cut path is emptied, since it would name a different file.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) path[0] = '\0';
}

}  // namespace

CManager::CManager() : m_chDevName{}, m_pDeviceControl(nullptr), m_pUpgradeProc(nullptr), m_bLogOwner(0) {}

// Teardown runs again here (it skips what is gone), so a manager never leaks what it built.
CManager::~CManager() { DeInit(); }

// Settings come before Init because the names, module name and link mode are refused once the
// logger runs. Those refusals are ignored here: another handle may have started it already, and
// its settings then stay in force.
void CManager::StartLogger() {
  CLogger* logger = GetLogger();
  char config[kPathSize];
  ConfigPath(config);
  if (config[0] != '\0' && brindle::platform::PathExists(config) && !brindle::platform::IsDirectory(config)) {
    logger->LoadConfig(config);
  }
  logger->RegisterLevelCallBack(&SetLogLevelCallBack, "CamLLogLevel", this);
  // A folder the host named (OX_CamL_SetCamLinkLogPath) before this start is kept: replacing it
  // would send the records of a host that asked for a folder somewhere it does not look.
  char directory[sizeof logger->m_chLogDir];
  {
    brindle::rt::CLockGuard held(logger->m_csLock);
    // A copy is needed because SetNames writes into m_chLogDir, so passing that field would make
    // it copy the text onto itself. The block releases the lock before SetNames takes it.
    std::memcpy(directory, logger->m_chLogDir, sizeof directory);
  }
  directory[sizeof directory - 1] = '\0';
  logger->SetNames(directory[0] != '\0' ? directory : kLogDirectory, "Brindle");
  logger->SetModuleName("Brindle.dll");
  logger->SetLinkMode(2);  // look for the log collector at start
  const int32_t started = logger->Init();
  if (started == LOG_RESULT_OK) {
    m_bLogOwner = 1;
  } else if (started != LOG_RESULT_RUNNING) {
    logger->Stop();  // undoes a partial start; another handle's running logger is left alone
  }
}

CAML_STATUS CManager::Init(uint32_t nLogFlag, const CamL_DEV_INFO* pstDevInfo) {
  m_bLogOwner = 0;
  if (pstDevInfo == nullptr) return CAML_STATUS_BAD_PARAMETER;
  try {
    // With a zero flag this handle starts no logger, and its records are dropped unless another
    // handle has it running.
    if (nLogFlag != 0) StartLogger();

    // The device fields may fill their whole size without a zero, so the precision limits how far
    // each is read. Port "COM1" with serial "123" gives "COM1(123)".
    std::snprintf(m_chDevName, sizeof(m_chDevName), "%.*s(%.*s)",
                  FieldLength(pstDevInfo->chPortName, sizeof(pstDevInfo->chPortName)), pstDevInfo->chPortName,
                  FieldLength(pstDevInfo->chSerialNumber, sizeof(pstDevInfo->chSerialNumber)),
                  pstDevInfo->chSerialNumber);

    char modulePath[kPathSize + 1] = {};
    brindle::platform::ModulePath("Brindle.dll", modulePath, sizeof(modulePath));
    BRINDLE_LOG(LOG_LEVEL_INFO, "CManager::Init", m_chDevName, "Brindle Dll, Path[%s]", modulePath);

    m_pDeviceControl = new (std::nothrow) CDeviceControl();
    if (m_pDeviceControl == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::Init", m_chDevName, "create CDeviceControl failed.");
      // Handlers match the thrown type without integer conversions, so the cast is what brings the
      // status to the uint32_t handler below instead of the catch-all.
      throw static_cast<uint32_t>(CAML_STATUS_NO_RESOURCE);
    }
    const CAML_STATUS ret = m_pDeviceControl->Init(pstDevInfo);
    if (ret != CAML_STATUS_OK) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::Init", m_chDevName, "CDeviceControl init failed.Ret[0x%x]", ret);
      throw static_cast<uint32_t>(ret);
    }
    m_pUpgradeProc = new (std::nothrow) CUpgradeProc();
    if (m_pUpgradeProc == nullptr) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::Init", m_chDevName, "create CUpgradeProc failed.");
      throw static_cast<uint32_t>(CAML_STATUS_NO_RESOURCE);
    }
    if (!m_pUpgradeProc->SetDeviceControl(m_pDeviceControl)) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::Init", m_chDevName, "create CUpgradeProc failed.");
      throw static_cast<uint32_t>(CAML_STATUS_NO_RESOURCE);
    }
    return CAML_STATUS_OK;
  } catch (uint32_t status) {
    DeInit();
    return status;
  } catch (...) {
    // Logged before DeInit, which may stop the logger.
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::Init", m_chDevName, "unexpected exception during set-up");
    DeInit();
    return CAML_STATUS_UNKNOWN_ERROR;
  }
}

CAML_STATUS CManager::DeInit() {
  // The upgrade threads use device control, so they go first.
  if (m_pUpgradeProc != nullptr) {
    // LocalUpgrade holds this lock while it loads the file and starts, so the delete waits for a
    // call already at that stage.
    brindle::rt::CLockGuard held(m_csLock);
    delete m_pUpgradeProc;
    m_pUpgradeProc = nullptr;
  }
  if (m_pDeviceControl != nullptr) {
    m_pDeviceControl->DeInit();
    delete m_pDeviceControl;
    m_pDeviceControl = nullptr;
  }
  // The logger stops last, so that records from the teardown above can still be written. Clearing
  // the flag keeps a second run from stopping a logger that another handle has started since.
  if (m_bLogOwner == 1) {
    GetLogger()->Stop();
    m_bLogOwner = 0;
  }
  return CAML_STATUS_OK;
}

CAML_STATUS CManager::LocalUpgrade(const char* pFilePathName) {
  if (m_pUpgradeProc == nullptr) return CAML_STATUS_BAD_PARAMETER;
  // A request during a running upgrade is turned away before the path or the loaded file is
  // touched.
  if (m_pUpgradeProc->m_bRunning != 0) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::LocalUpgrade", m_chDevName, "Device is upgradeing, Ret[0x%x]",
                CAML_STATUS_UPGRADE_BUSY);
    return CAML_STATUS_UPGRADE_BUSY;
  }
  brindle::rt::CLockGuard held(m_csLock);
  // A null path loads the previous file again.
  if (pFilePathName != nullptr) {
    try {
      m_pUpgradeProc->m_strFilePath = pFilePathName;
    } catch (...) {
      BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::LocalUpgrade", m_chDevName, "no memory for the file path");
      return CAML_STATUS_NO_RESOURCE;
    }
  }
  // The file is read on the caller's thread, so a wrong path is reported by this call and
  // StartUpgrade is reached only with a loaded file.
  const CAML_STATUS loaded = m_pUpgradeProc->ReadUpgFile();
  if (loaded != CAML_STATUS_OK) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, "CManager::LocalUpgrade", m_chDevName,
                "Please verify that the file path is correct , Read UpgFile failed, Ret[0x%x]", loaded);
    return loaded;
  }
  return m_pUpgradeProc->StartUpgrade();
}

// StartLogger registers this with the manager as context, so the record carries that manager's
// device name. It only reports the level and changes nothing. A null name is logged as empty text,
// because %s must not get a null pointer.
void SetLogLevelCallBack(uint32_t level, const char* name, void* context) {
  if (context == nullptr) return;
  const auto* manager = static_cast<const CManager*>(context);
  BRINDLE_LOG(LOG_LEVEL_INFO, "SetLogLevelCallBack", manager->m_chDevName, "Set private log level name[%s] valude[%d]",
              name != nullptr ? name : "", static_cast<int>(level));
}
