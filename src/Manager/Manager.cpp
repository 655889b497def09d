#include "Manager/Manager.h"

#include <cstdio>
#include <cstring>

CManager::CManager() : m_chDevName{}, m_pDeviceControl(nullptr), m_pUpgradeProc(nullptr), m_bLogOwner(0) {}

CManager::~CManager() = default;

namespace {
// Length of a fixed text field: up to its first zero, never past its size.
size_t FieldLength(const char* field, size_t size) {
  const void* zero = std::memchr(field, 0, size);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
}
}  // namespace

CAML_STATUS CManager::Init(uint32_t nLogFlag, const CamL_DEV_INFO* pstDevInfo) {
  (void)nLogFlag;
  m_bLogOwner = 0;
  if (pstDevInfo == nullptr) return CAML_STATUS_BAD_PARAMETER;
  std::snprintf(m_chDevName, sizeof(m_chDevName), "%.*s(%.*s)",
                static_cast<int>(FieldLength(pstDevInfo->chPortName, sizeof(pstDevInfo->chPortName))),
                pstDevInfo->chPortName,
                static_cast<int>(FieldLength(pstDevInfo->chSerialNumber, sizeof(pstDevInfo->chSerialNumber))),
                pstDevInfo->chSerialNumber);
  return CAML_STATUS_OK;
}

CAML_STATUS CManager::DeInit() { return CAML_STATUS_OK; }

CAML_STATUS CManager::LocalUpgrade(const char* pFilePathName) {
  (void)pFilePathName;
  return m_pUpgradeProc == nullptr ? CAML_STATUS_BAD_PARAMETER : CAML_STATUS_UNSUPPORTED;
}

void SetLogLevelCallBack(uint32_t level, const char* name, void* context) {
  (void)level;
  (void)name;
  (void)context;
}
