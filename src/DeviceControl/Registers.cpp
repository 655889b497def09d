// Register reads and writes through the port, one at a time under m_csPortLock whichever thread
// (caller, heartbeat, upgrade) makes them. Bytes pass unchanged.
#include "DeviceControl/DeviceControl.h"
#include "Log/Logger.h"

using brindle::rt::CLockGuard;

namespace {
constexpr const char* kRead = "CDeviceControl::ReadMem";
constexpr const char* kWrite = "CDeviceControl::WriteMem";
}  // namespace

CAML_STATUS CDeviceControl::ReadMem(uint64_t nAddress, uint32_t nLength, void* pBuffer) {
  if (pBuffer == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kRead, m_chDevName, "[ReadMem]Buffer is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  bool noPort = false;
  try {
    CLockGuard lock(m_csPortLock);
    if (m_CLPort == nullptr)
      noPort = true;
    else
      m_CLPort->Read(pBuffer, static_cast<int64_t>(nAddress), static_cast<int64_t>(nLength));
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kRead, m_chDevName, "[ReadMem]Read Failed, Error[%s]", e.what());
    return CAML_STATUS_DEVICE_ERROR;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kRead, m_chDevName, "[ReadMem]Read Failed!");
    return CAML_STATUS_UNKNOWN_ERROR;
  }
  if (noPort) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kRead, m_chDevName, "[ReadMem]m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  return CAML_STATUS_OK;
}

CAML_STATUS CDeviceControl::WriteMem(uint64_t nAddress, const void* pBuffer, uint32_t nLength) {
  if (pBuffer == nullptr) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kWrite, m_chDevName, "[WriteMem]Buffer is NULL.");
    return CAML_STATUS_BAD_PARAMETER;
  }
  bool noPort = false;
  try {
    CLockGuard lock(m_csPortLock);
    if (m_CLPort == nullptr)
      noPort = true;
    else
      m_CLPort->Write(pBuffer, static_cast<int64_t>(nAddress), static_cast<int64_t>(nLength));
  } catch (const GenICam::GenericException& e) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kWrite, m_chDevName, "[WriteMem]Write Failed. WriteLen[%d], Error[%s]",
                static_cast<int>(nLength), e.what());
    return CAML_STATUS_DEVICE_ERROR;
  } catch (...) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kWrite, m_chDevName, "[WriteMem]Write Failed.");
    return CAML_STATUS_UNKNOWN_ERROR;
  }
  if (noPort) {
    BRINDLE_LOG(LOG_LEVEL_ERROR, kWrite, m_chDevName, "[WriteMem]m_CLPort is NULL.");
    return CAML_STATUS_NO_RESOURCE;
  }
  return CAML_STATUS_OK;
}
